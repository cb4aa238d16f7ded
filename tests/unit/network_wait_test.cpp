#include "core/network_wait.h"

#include "support/fake_network.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <list>

using namespace std::chrono_literals;
using Ms = NetworkWait::Milliseconds;

using test_support::FakeNetwork;
using test_support::FakeTimers;

namespace {

const NetworkWait::Delays delays{{30s, 1min, 2min, 5min}, 1s};

struct Fixture {
    explicit Fixture(bool available) : network(std::make_shared<FakeNetwork>(available)), wait(network, delays, timers.timer())
    {
        wait.signal_retry().connect([this] { ++retries; });
    }
    FakeTimers timers;
    std::shared_ptr<FakeNetwork> network;
    NetworkWait wait;
    int retries = 0;
};

TEST(NetworkWait, DefaultDelaysGrowToEveryFiveMinutes)
{
    NetworkWait::Delays defaults;
    EXPECT_EQ(defaults.backoff, (std::vector<Ms>{30s, 1min, 2min, 5min}));
    EXPECT_GE(defaults.settle, 500ms);
    EXPECT_LE(defaults.settle, 2s);
}

TEST(NetworkWait, NetworkBackTriesOnceAfterTheSettle)
{
    Fixture f(false);
    f.wait.begin();
    EXPECT_EQ(f.timers.pending_delays(), (std::vector<Ms>{30s}));
    f.network->set(true);
    EXPECT_EQ(f.retries, 0);
    EXPECT_EQ(f.timers.pending_delays(), (std::vector<Ms>{30s, 1s}));
    // Routes keep coming while it settles: no second try, no later start.
    f.network->set(true);
    EXPECT_EQ(f.timers.pending_delays(), (std::vector<Ms>{30s, 1s}));
    f.timers.fire(1s);
    EXPECT_EQ(f.retries, 1);
    EXPECT_FALSE(f.wait.waiting());
    // The try has ended the wait: neither its backoff nor later changes fire.
    EXPECT_TRUE(f.timers.pending_delays().empty());
    f.network->set(false);
    f.network->set(true);
    EXPECT_EQ(f.retries, 1);
    EXPECT_TRUE(f.timers.pending_delays().empty());
}

TEST(NetworkWait, FlappingLinkGivesOneTry)
{
    Fixture f(false);
    f.wait.begin();
    for (int i = 0; i < 5; ++i) {
        f.network->set(true);
        f.network->set(false);
    }
    EXPECT_EQ(f.timers.pending_delays(), (std::vector<Ms>{30s}));
    f.network->set(true);
    f.timers.fire(1s);
    EXPECT_EQ(f.retries, 1);
    EXPECT_EQ(f.timers.requested_delays().size(), 7u);
}

TEST(NetworkWait, WithoutNetworkTheDelaysGrowThenRepeat)
{
    Fixture f(false);
    const std::vector<Ms> expected{30s, 1min, 2min, 5min, 5min, 5min};
    for (Ms delay : expected) {
        f.wait.begin();
        // Nothing else wakes while it waits: one timer, no polling.
        ASSERT_EQ(f.timers.pending_delays(), (std::vector<Ms>{delay}));
        f.timers.fire(delay);
    }
    EXPECT_EQ(f.retries, static_cast<int>(expected.size()));
    f.wait.cancel();
    f.wait.begin();
    EXPECT_EQ(f.timers.pending_delays(), (std::vector<Ms>{30s})) << "cancel forgets the steps";
}

TEST(NetworkWait, MonitorSayingAvailableIsNotBelievedAtOnce)
{
    // The client has just failed although the monitor says "available": only
    // the delays try again, and a route change that is no return changes nothing.
    Fixture f(true);
    f.wait.begin();
    f.network->set(true);
    EXPECT_EQ(f.retries, 0);
    EXPECT_EQ(f.timers.pending_delays(), (std::vector<Ms>{30s}));
    f.timers.fire(30s);
    EXPECT_EQ(f.retries, 1);
    // A real loss and return while waiting still counts.
    f.wait.begin();
    f.network->set(false);
    f.network->set(true);
    f.timers.fire(1s);
    EXPECT_EQ(f.retries, 2);
}

TEST(NetworkWait, BeginWhileWaitingChangesNothing)
{
    Fixture f(false);
    f.wait.begin();
    f.wait.begin();
    EXPECT_EQ(f.timers.pending_delays(), (std::vector<Ms>{30s}));
    f.timers.fire(30s);
    f.wait.begin();
    EXPECT_EQ(f.timers.pending_delays(), (std::vector<Ms>{1min}));
}

TEST(NetworkWait, CancelStopsEveryPendingTry)
{
    Fixture f(false);
    f.wait.begin();
    f.network->set(true);
    f.wait.cancel();
    EXPECT_FALSE(f.wait.waiting());
    EXPECT_TRUE(f.timers.pending_delays().empty());
    f.network->set(false);
    f.network->set(true);
    EXPECT_EQ(f.retries, 0);
    EXPECT_TRUE(f.timers.pending_delays().empty());
}

TEST(NetworkWait, NotWaitingIgnoresTheNetwork)
{
    Fixture f(false);
    f.network->set(true);
    f.network->set(false);
    f.network->set(true);
    EXPECT_EQ(f.retries, 0);
    EXPECT_TRUE(f.timers.requested_delays().empty());
}

TEST(NetworkWait, MainLoopTimerFiresOnTheMainLoop)
{
    auto network = std::make_shared<FakeNetwork>(false);
    NetworkWait wait(network, {{40ms}, 20ms});
    int retries = 0;
    wait.signal_retry().connect([&] { ++retries; });
    wait.begin();
    ASSERT_TRUE(test_support::run_main_loop_until([&] { return retries == 1; }));
    // Back on the main loop: the network's return, settled.
    wait.begin();
    network->set(true);
    ASSERT_TRUE(test_support::run_main_loop_until([&] { return retries == 2; }));
    // Cancelled: nothing comes, even after the longest delay.
    wait.begin();
    wait.cancel();
    test_support::run_main_loop_until([] { return false; }, 200);
    EXPECT_EQ(retries, 2);
}

}  // namespace
