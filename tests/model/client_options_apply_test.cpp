// Client options applied through the model, with the stand-in client: the
// client is restarted once to read them, with the resync when an option
// needs one (exactly one run passes it), and a refused change restarts
// nothing and leaves the file as it was.
#include "core/sync_model.h"

#include <gtest/gtest.h>

#include "support/standin_client.h"
#include "support/test_support.h"

using test_support::run_main_loop_until;
using test_support::StandinClient;
using test_support::TempHome;

namespace {

// A 2.5 client: the first `plain` monitors complete a pass and wait; a later
// one without --resync finds the configuration changed and demands a resync,
// as the real client does after a filtering option changed.
std::string scenario(int plain)
{
    return R"({"runs": [
    {"when": ["--version"], "steps": [{"print": "onedrive v2.5.4-1\n"}]},
    {"when": ["--monitor", "--resync"], "steps": [{"print": "Sync with Microsoft OneDrive is complete\n"}, {"wait": true}]},
    {"when": ["--monitor"], "times": )" + std::to_string(plain) + R"(, "steps": [{"print": "Sync with Microsoft OneDrive is complete\n"}, {"wait": true}]},
    {"when": ["--monitor"], "steps": [
        {"print": "An application configuration change has been detected where a --resync is required\n"}, {"exit": 126}]}
  ], "default": {"steps": [{"exit": 0}]}})";
}

class ClientOptionsApply : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = home / "OneDrive";
        test_support::make_directories(folder);
        test_support::make_directories(home / ".config/onedrive");
        test_support::make_directories(home / ".config/nimbrel");
        test_support::write_file(home / ".config/nimbrel/config", "sync_dir=" + folder + "\n");
        test_support::write_file(home / ".config/onedrive/refresh_token", "token");
        test_support::write_file(config(), kConfig);
        client.scenario_file(scenario(plain_monitors()));
        model = std::make_unique<SyncModel>();
        bool known = false;
        model->client().when_version_known([&] { known = true; });
        ASSERT_TRUE(run_main_loop_until([&] { return known; }, 30000));
        model->supervisor().start(folder);
        ASSERT_TRUE(run_main_loop_until([&] { return monitor_starts().size() == 1 &&
                                                      model->supervisor().state().phase == SyncState::Phase::UpToDate; },
                                        30000));
    }

    void TearDown() override
    {
        model->supervisor().stop();
        run_main_loop_until([this] { return !model->supervisor().busy(); }, 10000);
        client.kill_all();
        model.reset();
    }

    // How many monitors without --resync the client runs before it demands one.
    virtual int plain_monitors() const { return 1; }

    std::string config() const { return home / ".config/onedrive/config"; }

    std::vector<std::string> monitor_starts() const
    {
        std::vector<std::string> found;
        for (const auto& start : client.starts()) {
            if (start.args.find("--monitor") != std::string::npos)
                found.push_back(start.args);
        }
        return found;
    }

    // Lets every restart and retry that would follow happen.
    void settle() { run_main_loop_until([] { return false; }, 3000); }

    static constexpr const char* kConfig = "# mine\nskip_dotfiles = \"false\"\n";
    TempHome home;
    StandinClient client;
    std::string folder;
    std::unique_ptr<SyncModel> model;
};

TEST_F(ClientOptionsApply, AResyncOptionRestartsTheClientOnceWithTheResync)
{
    const auto result = model->apply_client_options({{"skip_dotfiles", "true"}, {"monitor_interval", "600"}});
    ASSERT_TRUE(result.error.empty()) << result.error;
    EXPECT_TRUE(result.resync);
    ASSERT_TRUE(run_main_loop_until([&] { return monitor_starts().size() >= 2; }, 30000));
    settle();
    const auto starts = monitor_starts();
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_NE(starts[1].find("--resync"), std::string::npos) << starts[1];
    EXPECT_NE(starts[1].find("--resync-auth"), std::string::npos) << starts[1];
    EXPECT_EQ(test_support::read_file(config()),
              "# mine\nskip_dotfiles = \"true\"\nmonitor_interval = \"600\"\n");
    // The resync was for that change alone: the next restart passes none.
    ASSERT_TRUE(model->apply_client_options({{"monitor_interval", "900"}}).written);
    ASSERT_TRUE(run_main_loop_until([&] { return monitor_starts().size() >= 3; }, 30000));
    EXPECT_EQ(monitor_starts()[2].find("--resync"), std::string::npos);
}

// A client that needs no resync for the change.
class OrdinaryOptionApply : public ClientOptionsApply {
protected:
    int plain_monitors() const override { return 2; }
};

TEST_F(OrdinaryOptionApply, RestartsOnceWithoutResync)
{
    const auto result = model->apply_client_options({{"rate_limit", "262144"}});
    ASSERT_TRUE(result.written) << result.error;
    EXPECT_FALSE(result.resync);
    ASSERT_TRUE(run_main_loop_until([&] { return monitor_starts().size() >= 2; }, 30000));
    settle();
    ASSERT_EQ(monitor_starts().size(), 2u);
    EXPECT_EQ(monitor_starts()[1].find("--resync"), std::string::npos);
}

TEST_F(ClientOptionsApply, ARefusedChangeRestartsNothing)
{
    const auto result = model->apply_client_options({{"skip_dotfiles", "true"}, {"monitor_interval", "30"}});
    EXPECT_FALSE(result.written);
    EXPECT_FALSE(result.error.empty());
    settle();
    EXPECT_EQ(monitor_starts().size(), 1u);
    EXPECT_EQ(test_support::read_file(config()), kConfig);
}

}  // namespace
