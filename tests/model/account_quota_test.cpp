// The account's quota asked of the stand-in client as the program asks it:
// after a pass, at most once every ten minutes, beside the monitor; the
// monitor's own warning lines in both series' wording; one notice per rise.
#include "core/account_quota.h"
#include "core/client.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "support/standin_client.h"
#include "support/test_support.h"

using drive_quota::Level;
using test_support::json_string;
using test_support::run_main_loop_until;
using test_support::StandinClient;
using test_support::TempHome;

namespace {

// 2.5.4's `--display-quota --verbose` (seen against a stand-in Graph
// service), with the state word and figures of the case.
std::string display_quota(const std::string& state, long long used, long long remaining)
{
    return "Application Version:  onedrive v2.5.4-1\n"
           "Account Type:         business\n"
           "Default Drive ID:     a1b2c3d4e5f60718\n"
           "Remaining Free Space: 919.82 GB (" + std::to_string(remaining) + " bytes)\n"
           "Microsoft OneDrive quota information as reported for this Drive ID: a1b2c3d4e5f60718\n"
           "\n"
           "Deleted:   0.00 GB (0 bytes)\n"
           "Remaining: 919.82 GB (" + std::to_string(remaining) + " bytes)\n"
           "State:     " + state + "\n"
           "Total:     931.32 GB (1000000000000 bytes)\n"
           "Used:      11.50 GB (" + std::to_string(used) + " bytes)\n";
}

std::string prints(const std::string& text, int code = 0)
{
    return "{\"steps\": [{\"print\": " + json_string(text) + "}, {\"exit\": " + std::to_string(code) + "}]}";
}

constexpr const char* nearing_25 =
    "WARNING: Your Microsoft OneDrive storage is nearing capacity, with less than 10% of your available space "
    "remaining.\n";
constexpr const char* critical_25 =
    "WARNING: Your Microsoft OneDrive storage is critically low, with less than 1% of your available space "
    "remaining.\n";
constexpr const char* exceeded_25 =
    "CRITICAL: Your Microsoft OneDrive storage limit has been exceeded. You can no longer upload new content to "
    "Microsoft OneDrive.\n";
constexpr const char* zero_space_24 =
    "ERROR: OneDrive account currently has zero space available. Please free up some space online.\n";

class Quota : public ::testing::Test {
protected:
    // Every --display-quota run plays `answer`.
    void answer(const std::string& run) { standin.scenario_file("{\"default\": " + run + "}"); }

    void make_quota()
    {
        client = std::make_unique<Client>(standin.directory() + "/onedrive-cli");
        quota = std::make_unique<AccountQuota>(*client, [this] { return now; });
        quota->signal_level_raised.connect([this](Level level) { raised.push_back(level); });
        quota->signal_changed.connect([this] { ++changes; });
    }

    // A pass completed; waits for the query it starts, if any.
    void pass()
    {
        quota->pass_completed();
        ASSERT_TRUE(run_main_loop_until([this] { return !quota->query_running(); }, 10000));
    }

    TempHome home;
    StandinClient standin;
    std::unique_ptr<Client> client;
    std::unique_ptr<AccountQuota> quota;
    std::int64_t now = 1000;
    std::vector<Level> raised;
    int changes = 0;
};

TEST_F(Quota, AsksAfterAPassAndShowsTheAccountAndItsSpace)
{
    answer(prints(display_quota("normal", 12345679000, 987654321000)));
    make_quota();
    EXPECT_EQ(quota->summary(), "");
    pass();
    EXPECT_EQ(quota->summary(), "Business · 12.3 GB of 1 TB used · 987.7 GB left");
    EXPECT_EQ(quota->level(), Level::None);
    EXPECT_TRUE(raised.empty());
    EXPECT_EQ(changes, 1);
    // The query beside the monitor: with the configuration directory the
    // monitor reads, and no option that would sync.
    // The version first, which decides the query.
    const auto starts = standin.starts();
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_EQ(starts[0].args, "\"--version\"");
    EXPECT_EQ(starts[1].args,
              "\"--display-quota\", \"--verbose\", \"--confdir\", " + json_string(home / ".config/onedrive"));
}

TEST_F(Quota, AsksAtMostOnceEveryTenMinutes)
{
    answer(prints(display_quota("normal", 1, 2)));
    make_quota();
    pass();
    now += AccountQuota::refresh_interval_seconds - 1;
    pass();
    EXPECT_EQ(quota->queries_started(), 1);
    now += 1;
    pass();
    EXPECT_EQ(quota->queries_started(), 2);
    // Passes that end while a query is under way start no second one.
    now += AccountQuota::refresh_interval_seconds;
    quota->pass_completed();
    quota->pass_completed();
    EXPECT_EQ(quota->queries_started(), 3);
    ASSERT_TRUE(run_main_loop_until([this] { return !quota->query_running(); }, 10000));
}

TEST_F(Quota, AQueryThatFailsKeepsWhatWasKnown)
{
    answer(prints(display_quota("normal", 12345679000, 987654321000)));
    make_quota();
    pass();
    // 2.5 before 2.5.11 may refuse to run beside the monitor.
    answer(prints("ERROR: onedrive application is already running - check system process list for active "
                  "application instances\n",
                  1));
    now += AccountQuota::refresh_interval_seconds;
    pass();
    EXPECT_EQ(quota->summary(), "Business · 12.3 GB of 1 TB used · 987.7 GB left");
    EXPECT_EQ(changes, 1);
}

TEST_F(Quota, AnOlderClientIsNeverAskedAgain)
{
    // 2.4.23 behind an unknown version (seen: it exits 1 with this).
    answer(prints("Unrecognized option --display-quota\nTry 'onedrive -h' for more information\n", 1));
    make_quota();
    pass();
    now += 10 * AccountQuota::refresh_interval_seconds;
    pass();
    EXPECT_EQ(quota->queries_started(), 1);
    EXPECT_EQ(quota->summary(), "");
    // Its monitor's warning is all it tells, and it counts.
    quota->take_output(zero_space_24);
    EXPECT_EQ(quota->level(), Level::Exceeded);
    EXPECT_EQ(raised, std::vector<Level>{Level::Exceeded});
}

TEST_F(Quota, AKnownOlderVersionIsNotAskedAtAll)
{
    standin.scenario_file("{\"runs\": [{\"when\": [\"--version\"], \"steps\": [{\"print\": \"onedrive v2.4.23-1\\n\"}]}]}");
    make_quota();
    bool known = false;
    client->when_version_known([&known] { known = true; });
    ASSERT_TRUE(run_main_loop_until([&known] { return known; }, 10000));
    pass();
    EXPECT_EQ(quota->queries_started(), 0);
}

// The levels as the query's state word and the monitor's lines tell them:
// each rise is told once, the same level again is not, and a fall lets the
// next rise be told.
struct Step {
    const char* name;
    bool query;  // a query answers `text`'s state word; else the monitor prints `text`
    const char* text;
    Level level;
    std::vector<Level> raised;  // told so far
};

TEST_F(Quota, EachRiseIsToldOnceAndAFallLetsTheNextBeTold)
{
    make_quota();
    const std::vector<Step> steps = {
        {"monitor nearing", false, nearing_25, Level::Nearing, {Level::Nearing}},
        {"monitor nearing again", false, nearing_25, Level::Nearing, {Level::Nearing}},
        {"query nearing", true, "nearing", Level::Nearing, {Level::Nearing}},
        {"monitor critical", false, critical_25, Level::Critical, {Level::Nearing, Level::Critical}},
        {"query exceeded", true, "exceeded", Level::Exceeded, {Level::Nearing, Level::Critical, Level::Exceeded}},
        {"monitor says nothing", false, "Sync with Microsoft OneDrive is complete\n", Level::Exceeded,
         {Level::Nearing, Level::Critical, Level::Exceeded}},
        {"query normal", true, "normal", Level::None, {Level::Nearing, Level::Critical, Level::Exceeded}},
        {"monitor exceeded", false, exceeded_25, Level::Exceeded,
         {Level::Nearing, Level::Critical, Level::Exceeded, Level::Exceeded}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        if (step.query) {
            answer(prints(display_quota(step.text, 1, 2)));
            now += AccountQuota::refresh_interval_seconds;
            pass();
        } else {
            quota->take_output(step.text);
        }
        EXPECT_EQ(quota->level(), step.level);
        EXPECT_EQ(raised, step.raised);
    }
}

TEST_F(Quota, AWarningCutAcrossPiecesCountsOnce)
{
    make_quota();
    const std::string line = critical_25;
    for (std::size_t at = 1; at < line.size(); at += 17) {
        quota->take_output(line.substr(0, at));
        quota->take_output(line.substr(at));
    }
    EXPECT_EQ(raised, std::vector<Level>{Level::Critical});
}

}  // namespace
