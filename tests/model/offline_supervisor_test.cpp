// The sync supervisor while the OneDrive service cannot be reached, with the
// stand-in client, a network monitor the test answers for and timers that
// fire when the test says: how long it waits between tries, what it shows
// meanwhile, and what makes it forget how long the network has been away.
#include "core/client.h"
#include "core/client_service.h"
#include "core/settings.h"
#include "core/sync_supervisor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <list>

#include "support/fake_network.h"
#include "support/standin_client.h"
#include "support/test_support.h"

using namespace std::chrono_literals;
using test_support::json_string;
using test_support::run_main_loop_until;
using test_support::StandinClient;
using test_support::TempHome;
using Ms = NetworkWait::Milliseconds;
using Phase = SyncState::Phase;

using test_support::FakeNetwork;
using test_support::FakeTimers;

namespace {

const std::string cannot_connect = "Cannot connect to Microsoft OneDrive Service - Network Connection Issue\n";
const std::string fails_offline = "[{\"print\": " + json_string(cannot_connect) + "}, {\"exit\": 1}]";
// Online for one pass, then the network goes and the client exits with it.
const std::string one_pass_then_offline = R"([{"lines": ["Starting a sync with Microsoft OneDrive",
    "Sync with Microsoft OneDrive is complete"]}, {"print": )" + json_string(cannot_connect) + R"(}, {"exit": 1}])";

class OfflineSupervisor : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = home / "OneDrive";
        test_support::make_directories(folder);
        settings.set_sync_enabled(true);
        auto wait = std::make_unique<NetworkWait>(network, NetworkWait::Delays{}, timers.timer());
        supervisor = std::make_unique<SyncSupervisor>(client_program, settings, service, std::move(wait));
        supervisor->signal_state_changed().connect([this](const SyncState& s) { phases.push_back(s.phase); });
        supervisor->signal_failed().connect([this](int, const std::string&) { ++failures; });
    }

    void TearDown() override
    {
        supervisor->stop();
        run_main_loop_until([this] { return !supervisor->busy(); }, 10000);
        client.kill_all();
    }

    // The `n`th run has ended offline and the wait for the next try is set.
    ::testing::AssertionResult waits_after_run(std::size_t n, Ms delay)
    {
        const bool reached = run_main_loop_until(
            [&] { return client.starts().size() == n && !supervisor->busy() && !timers.pending_delays().empty(); }, 20000);
        if (!reached)
            return ::testing::AssertionFailure() << "run " << n << " did not end in a wait";
        if (timers.pending_delays() != std::vector<Ms>{delay})
            return ::testing::AssertionFailure() << "after run " << n << " the wait is " << timers.pending_delays()[0].count()
                                                 << " ms, not " << delay.count();
        if (supervisor->state().phase != Phase::Offline)
            return ::testing::AssertionFailure() << "not offline after run " << n;
        return ::testing::AssertionSuccess();
    }

    TempHome home;
    StandinClient client;
    std::string folder;
    Client client_program;
    Settings settings;
    ClientService service;
    std::shared_ptr<FakeNetwork> network = std::make_shared<FakeNetwork>();
    FakeTimers timers;
    std::unique_ptr<SyncSupervisor> supervisor;
    std::vector<Phase> phases;
    int failures = 0;
};

TEST_F(OfflineSupervisor, EachTryThatStillFailsWaitsLongerAndTheStateStaysOffline)
{
    client.scenario(fails_offline);
    supervisor->start(folder);
    ASSERT_TRUE(waits_after_run(1, 30s));
    timers.fire(30s);
    ASSERT_TRUE(waits_after_run(2, 1min));
    timers.fire(1min);
    ASSERT_TRUE(waits_after_run(3, 2min));
    timers.fire(2min);
    ASSERT_TRUE(waits_after_run(4, 5min));
    timers.fire(5min);
    ASSERT_TRUE(waits_after_run(5, 5min));
    EXPECT_EQ(failures, 0);
    // The tries are no news: no "Starting" between them.
    EXPECT_EQ(phases, (std::vector<Phase>{Phase::Starting, Phase::Offline}));
    EXPECT_TRUE(supervisor->running()) << "the sync is on while it waits";
}

TEST_F(OfflineSupervisor, TheNetworkBackTriesAtOnceAndAPassForgetsTheWaiting)
{
    client.scenario(fails_offline);
    supervisor->start(folder);
    ASSERT_TRUE(waits_after_run(1, 30s));
    timers.fire(30s);
    ASSERT_TRUE(waits_after_run(2, 1min));
    // Back: one try after the settle, and the pass it makes means the
    // service was reached; the next network end waits from the start.
    client.scenario(one_pass_then_offline);
    network->set(true);
    ASSERT_EQ(timers.pending_delays(), (std::vector<Ms>{1min, 1s}));
    timers.fire(1s);
    ASSERT_TRUE(waits_after_run(3, 30s));
    // (Whether "Syncing" shows depends on how the pass's lines are split
    // into pieces on their way.)
    phases.erase(std::remove(phases.begin(), phases.end(), Phase::Syncing), phases.end());
    phases.erase(std::unique(phases.begin(), phases.end()), phases.end());
    EXPECT_EQ(phases, (std::vector<Phase>{Phase::Starting, Phase::Offline, Phase::UpToDate, Phase::Offline}));
    EXPECT_EQ(failures, 0);
}

TEST_F(OfflineSupervisor, TheSwitchEndsTheWaitingAndAnotherEndForgetsIt)
{
    client.scenario(fails_offline);
    supervisor->start(folder);
    ASSERT_TRUE(waits_after_run(1, 30s));
    timers.fire(30s);
    ASSERT_TRUE(waits_after_run(2, 1min));
    supervisor->set_enabled(false);
    EXPECT_TRUE(timers.pending_delays().empty());
    EXPECT_EQ(supervisor->state().phase, Phase::Paused);
    EXPECT_FALSE(supervisor->running());
    supervisor->set_enabled(true);
    EXPECT_EQ(supervisor->state().phase, Phase::Starting);
    ASSERT_TRUE(waits_after_run(3, 30s));

    // A real error in between is shown as one, and the waiting after it
    // starts again from the shortest delay.
    client.scenario(R"([{"print": "ERROR: something else\n"}, {"exit": 1}])");
    timers.fire(30s);
    ASSERT_TRUE(run_main_loop_until([&] { return failures == 1 && !supervisor->busy(); }, 20000));
    EXPECT_EQ(supervisor->state().phase, Phase::Error);
    EXPECT_TRUE(timers.pending_delays().empty());
    client.scenario(fails_offline);
    supervisor->start(folder);
    ASSERT_TRUE(waits_after_run(5, 30s));
}

}  // namespace
