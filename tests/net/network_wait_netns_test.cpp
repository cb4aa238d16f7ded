// The network wait against GLib's real monitor, in the sandbox's private
// network namespace: only loopback, no default route, so the netlink monitor
// says "no network" until the test adds a route.
#include "core/network_wait.h"

#include "support/test_support.h"

#include <glibmm/spawn.h>
#include <gtest/gtest.h>

#include <cstdlib>

using namespace std::chrono_literals;

namespace {

void switch_network(const std::string& how)
{
    const std::string script = std::string(std::getenv("NIMBREL_SOURCE_DIR")) + "/tests/support/network-switch";
    int status = -1;
    Glib::spawn_sync("", std::vector<std::string>{script, how}, Glib::SPAWN_DEFAULT, Glib::SlotSpawnChildSetup(),
                     nullptr, nullptr, &status);
    ASSERT_EQ(status, 0) << "network-switch " << how;
}

class NetworkWaitNetns : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::getenv("NIMBREL_SANDBOX_NET") || std::string(std::getenv("NIMBREL_SANDBOX_NET")) != "1")
            GTEST_SKIP() << "needs the sandbox's private network (tests/support/sandbox --net)";
        switch_network("down");
        network = NetworkAvailability::system();
        // The netlink monitor reads the routes once when it is made; let it.
        test_support::run_main_loop_until([] { return false; }, 200);
    }
    void TearDown() override
    {
        if (network)
            switch_network("down");
    }
    std::shared_ptr<NetworkAvailability> network;
};

TEST_F(NetworkWaitNetns, MonitorSeesTheRouteComeAndGo)
{
    ASSERT_FALSE(network->available()) << "only loopback, no default route";
    std::vector<bool> changes;
    network->signal_changed().connect([&](bool available) { changes.push_back(available); });
    switch_network("up");
    ASSERT_TRUE(test_support::run_main_loop_until([&] { return network->available(); }));
    ASSERT_FALSE(changes.empty());
    EXPECT_TRUE(changes.back());
    switch_network("down");
    ASSERT_TRUE(test_support::run_main_loop_until([&] { return !network->available(); }));
    EXPECT_FALSE(changes.back());
}

TEST_F(NetworkWaitNetns, RetryComesWhenTheNetworkReturnsNotBefore)
{
    // Backoff far beyond the test: only the monitor can bring the try.
    NetworkWait wait(network, {{10min}, 300ms});
    int retries = 0;
    wait.signal_retry().connect([&] { ++retries; });
    wait.begin();
    test_support::run_main_loop_until([] { return false; }, 500);
    EXPECT_EQ(retries, 0);

    switch_network("up");
    ASSERT_TRUE(test_support::run_main_loop_until([&] { return retries > 0; }, 5000));
    // The monitor reports the route more than once; one try all the same.
    test_support::run_main_loop_until([] { return false; }, 800);
    EXPECT_EQ(retries, 1);

    // Lost and back again while waiting anew: a second try.
    switch_network("down");
    ASSERT_TRUE(test_support::run_main_loop_until([&] { return !network->available(); }));
    wait.begin();
    switch_network("up");
    ASSERT_TRUE(test_support::run_main_loop_until([&] { return retries == 2; }, 5000));
}

}  // namespace
