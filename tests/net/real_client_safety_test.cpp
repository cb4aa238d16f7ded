// The readers of the client's safety stops, quota and failed items against
// the real 2.5.4 client (Debian 13's package, unpacked by
// scripts/fetch-client-2.5), which syncs with a stand-in Graph service served
// at the real addresses in the sandbox's private network
// (tests/e2e/graph_service.py). What the tables of the unit tests copy from
// the client is checked here against the client itself.
#include "core/account_quota.h"
#include "core/big_delete.h"
#include "core/client_line.h"
#include "core/drive_quota.h"
#include "core/failed_items.h"
#include "core/resync_request.h"
#include "core/sync_command.h"

#include "support/test_support.h"

#include <glibmm/spawn.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using test_support::TempDir;

namespace {

// The version handed to query_arguments() and force_arguments() for the client that SetUp finds
// under clients/2.5. The tests of the installed older client pass {2, 4, 23} instead, since the
// arguments must fit the executable they are run with.
const Client::Version client_version = std::vector<int>{2, 5, 4};

// What one finished client run left behind. The exit code stays -1 unless the process exited by
// itself, so a run ended by a signal can't pass for a success.
struct Ran {
    int exit_code = -1;
    std::string output;
};

// Each test gets a new fixture, and with it a new home folder, so the client's records never pass
// from one test to another. Within a test they do last from run to run, which the deletion tests
// rely on: the second run can miss Projects only because the first one recorded it. A test sets
// the service's state, runs the client, then hands the captured output to the readers in core.
class RealClient : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The skip returns from SetUp and keeps the test body from running, so outside the sandbox
        // neither the service nor a client is started.
        const char* net = std::getenv("NIMBREL_SANDBOX_NET");
        if (!net || std::string(net) != "1")
            GTEST_SKIP() << "needs the sandbox's private network (tests/support/sandbox --net)";
        client = std::string(std::getenv("NIMBREL_BUILD_DIR")) + "/clients/2.5/root/usr/bin/onedrive";
        if (::access(client.c_str(), X_OK) != 0)
            GTEST_SKIP() << "the 2.5 client is not there (scripts/fetch-client-2.5)";
        ASSERT_TRUE(service.start()) << "the stand-in Graph service did not start";
        test_support::make_directories(home / ".config/onedrive");
        // run() makes this folder the client's HOME, so the token has to be in place before the
        // first run of a test.
        test_support::write_file(home / ".config/onedrive/refresh_token", "M.C507_BL2.0.U.-stand-in-refresh-token");
        ::chmod((home / ".config/onedrive/refresh_token").c_str(), 0600);
        test_support::make_directories(sync_dir);
    }


    // Debian 12's 2.4.23, installed on this machine; empty when it is not.
    static std::string older_client() { return ::access("/usr/bin/onedrive", X_OK) == 0 ? "/usr/bin/onedrive" : ""; }

    // Replaces the whole state file, so a key given in an earlier call and left out now is gone.
    // Call it before the run that is to see it.
    void set_state(const std::string& json) { test_support::write_file(service / "state.json", json); }

    // Runs the client as Nimbrel runs its monitor: standard output line
    // buffered, standard error into the same pipe, so that the lines come in
    // the order Nimbrel reads them.
    Ran run(std::vector<std::string> arguments, const std::string& executable = {})
    {
        // After the script, the word "sh" becomes $0 and "$@" begins with the executable, so paths
        // and arguments reach the client unsplit, with no quoting of their own. The exec leaves no
        // shell in between, and the exit status is the client's.
        arguments.insert(arguments.begin(),
                         {"sh", "-c", "exec stdbuf -oL \"$@\" 2>&1", "sh", executable.empty() ? client : executable});
        Ran ran;
        int status = 0;
        // Blocks until the client ends. The environment is replaced, not extended: with only HOME
        // and PATH set, the client can't pick up the settings of whoever runs the tests.
        Glib::spawn_sync(home.path(), arguments, std::vector<std::string>{"HOME=" + home.path(), "PATH=/usr/bin:/bin"},
                         Glib::SPAWN_SEARCH_PATH, Glib::SlotSpawnChildSetup(), &ran.output, nullptr, &status);
        // The raw wait status is not the exit code: an exit with 1 arrives as 256 on Linux. A run
        // ended by a signal has no exit code and gives -1.
        ran.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return ran;
    }

    // A sync of the folder that accepts the stand-in's configuration as it is.
    Ran first_sync(std::vector<std::string> extra = {})
    {
        // The resync drops what the client recorded earlier, so this can be called repeatedly in
        // one home. To test what a later run makes of an earlier one, call run() without these
        // options.
        std::vector<std::string> arguments{"--sync", "--syncdir", sync_dir, "--resync", "--resync-auth"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return run(arguments);
    }

    // Counts the log lines that begin with the method; without a log the answer is 0. In "GET
    // /a\nDELETE /b\n" the word DELETE is found at 7, just after a line break, and counts once.
    // The same word further along a line, in a path for instance, does not count.
    int requests(const std::string& method)
    {
        const std::string log = test_support::file_exists(service / "requests") ? test_support::read_file(service / "requests") : "";
        int count = 0;
        for (auto at = log.find(method + " "); at != std::string::npos; at = log.find(method + " ", at + 1))
            if (at == 0 || log[at - 1] == '\n')
                ++count;
        return count;
    }

    // Feeds a run's output to `items` as the monitor's reader does; how
    // many passes it closed.
    int passes_read(FailedItems& items, const std::string& output) const
    {
        // The output is fed in one piece, and the stream lasts for this call only. What was read
        // stays in `items`, where the caller finds it through last_pass().
        ClientLineStream stream;
        int closed = 0;
        stream.feed(output, sync_dir, [&](const ClientLine& line, std::string_view text) {
            if (items.take(line, text) == FailedItems::Event::Closed)
                ++closed;
        });
        return closed;
    }

    // The stand-in service fails the three notes of Projects the same way
    // for either series: one closed pass naming each as a failed download,
    // with the client's reason where `reason` is given.
    void expect_three_failed_notes(const std::string& output, const std::string& reason = {}) const
    {
        FailedItems items(sync_dir);
        EXPECT_EQ(passes_read(items, output), 1) << output;
        const auto& pass = items.last_pass();
        EXPECT_EQ(pass.count, 3) << output;
        // Guards the indexing below. A failed ASSERT leaves only this helper, not the test that
        // called it, so nothing after the call may depend on its success.
        ASSERT_EQ(pass.items.size(), 3u);
        for (int n = 0; n < 3; ++n) {
            EXPECT_EQ(pass.items[n].path, "Projects/note" + std::to_string(n) + ".txt");
            EXPECT_EQ(pass.items[n].direction, FailedItems::Direction::Download);
            if (!reason.empty()) {
                EXPECT_EQ(pass.items[n].reason, reason);
            }
        }
    }

    test_support::GraphService service;
    TempDir home;
    // Initialized from `home`, which must therefore stay declared before it.
    std::string sync_dir = home / "OneDrive";
    std::string client;
};

TEST_F(RealClient, QuotaAndAccountComeFromDisplayQuota)
{
    // Used and remaining add up to the total exactly; the deleted bytes are not part of the sum.
    set_state(R"({"drive_type": "business", "quota": {"total": 1000000000000, "used": 12345679000,
                 "remaining": 987654321000, "deleted": 1024, "state": "normal"}})");
    const auto query = drive_quota::query_arguments(client_version);
    ASSERT_TRUE(query);
    const Ran ran = run(*query);
    ASSERT_EQ(ran.exit_code, 0) << ran.output;
    const auto quota = drive_quota::read_quota(ran.output);
    EXPECT_EQ(quota.total, 1000000000000) << ran.output;
    EXPECT_EQ(quota.used, 12345679000);
    EXPECT_EQ(quota.remaining, 987654321000);
    EXPECT_EQ(quota.state, "normal");
    // Units are decimal: 12345679000 bytes are 12.3 GB, and 1000000000000 bytes are 1 TB.
    EXPECT_EQ(drive_quota::used_text(*quota.used, *quota.total), "12.3 GB of 1 TB used");
    const auto account = drive_quota::read_account(ran.output);
    EXPECT_EQ(account.account_type, "business");
    EXPECT_EQ(account.drive_id, "a1b2c3d4e5f60718");
    EXPECT_EQ(drive_quota::highest_warning(ran.output), drive_quota::Level::None);
}

// The program's own query, as AccountQuota runs it after a pass: beside a
// running monitor of the same account, which goes on, with the
// configuration directory the monitor reads.
TEST_F(RealClient, AccountQuotaAsksBesideTheRunningMonitor)
{
    set_state(R"({"drive_type": "business", "quota": {"total": 1000000000000, "used": 950000000000,
                 "remaining": 50000000000, "deleted": 0, "state": "nearing"}})");
    // Records the sync folder first. Without that the monitor, given a --syncdir the client does
    // not know yet, would stop and ask for a resync, as AChangedFolderAsksForAResync shows.
    ASSERT_EQ(first_sync().exit_code, 0);
    GPid monitor = 0;
    int monitor_out = -1;
    // GLib must not reap the child, because the waitpid() calls below need it. Through the exec
    // the process id is the client's own, so the later SIGTERM reaches the monitor and not a
    // shell.
    Glib::spawn_async_with_pipes(home.path(),
                                 std::vector<std::string>{"sh", "-c", "exec stdbuf -oL \"$@\" 2>&1", "sh", client,
                                                          "--monitor", "--syncdir", sync_dir},
                                 std::vector<std::string>{"HOME=" + home.path(), "PATH=/usr/bin:/bin"},
                                 Glib::SPAWN_SEARCH_PATH | Glib::SPAWN_DO_NOT_REAP_CHILD, Glib::SlotSpawnChildSetup(),
                                 &monitor, nullptr, &monitor_out, nullptr);
    std::string monitor_output;
    const auto read_monitor = [&] {
        char buffer[4096];
        ssize_t n;
        // Takes what is in the pipe at the moment and stops at the end or when nothing is waiting.
        // That needs the O_NONBLOCK set below before the first call; a blocking read would hold up
        // the main loop.
        while ((n = ::read(monitor_out, buffer, sizeof buffer)) > 0)
            monitor_output.append(buffer, static_cast<std::size_t>(n));
    };
    ::fcntl(monitor_out, F_SETFL, O_NONBLOCK);
    ASSERT_TRUE(test_support::run_main_loop_until(
        [&] {
            read_monitor();
            return monitor_output.find("Sync with Microsoft OneDrive is complete") != std::string::npos;
        },
        60000))
        << monitor_output;

    // AccountQuota starts its query itself, not through run(), so this process's own HOME has to
    // lead to the test's configuration.
    test_support::ScopedEnv home_env("HOME", home.path().c_str());
    Client program_client(client);
    AccountQuota quota(program_client);
    std::vector<drive_quota::Level> raised;
    quota.signal_level_raised.connect([&raised](drive_quota::Level level) { raised.push_back(level); });
    quota.pass_completed();
    // query_running() is false before a query as well as after it; the count of started queries
    // below tells a finished one from one that never began.
    ASSERT_TRUE(test_support::run_main_loop_until([&] { return !quota.query_running(); }, 60000));
    EXPECT_EQ(quota.queries_started(), 1);
    EXPECT_EQ(quota.summary(), "Business · 950 GB of 1 TB used · 50 GB left");
    EXPECT_EQ(quota.level(), drive_quota::Level::Nearing);
    EXPECT_EQ(raised, std::vector<drive_quota::Level>{drive_quota::Level::Nearing});

    // The monitor was not disturbed: still running.
    read_monitor();
    int status = 0;
    // With WNOHANG, 0 means the child has not ended. Had it ended, its process id would come back.
    EXPECT_EQ(::waitpid(monitor, &status, WNOHANG), 0) << monitor_output;
    ::kill(monitor, SIGTERM);
    ::waitpid(monitor, &status, 0);
    ::close(monitor_out);
}

// Debian 12's 2.4.23, installed on this machine, beside it.
TEST_F(RealClient, OlderClientHasNoQuotaQueryButNamesItsAccount)
{
    const std::string older = older_client();
    if (older.empty())
        GTEST_SKIP() << "the 2.4 client is not installed";
    EXPECT_FALSE(drive_quota::query_arguments(std::vector<int>{2, 4, 23}));
    const Ran rejected = run({"--display-quota"}, older);
    EXPECT_EQ(rejected.exit_code, 1);
    EXPECT_TRUE(Client::rejects_display_quota(rejected.output)) << rejected.output;
    EXPECT_FALSE(drive_quota::read_quota(rejected.output).known());

    // No quota is given here, so the remaining bytes expected below are the service's own default.
    set_state(R"({"drive_type": "business"})");
    const Ran ran = run({"--synchronize", "--verbose", "--syncdir", sync_dir}, older);
    const auto account = drive_quota::read_account(ran.output);
    EXPECT_EQ(account.account_type, "business") << ran.output;
    EXPECT_EQ(account.drive_id, "a1b2c3d4e5f60718");
    EXPECT_EQ(account.remaining, 987654321000);
}

TEST_F(RealClient, QuotaWarningsHaveTheirLevels)
{
    struct Case {
        const char* quota;
        drive_quota::Level level;
    };
    // Used space is 95, 99.5 and 100 percent of the total, with the state word to match.
    const Case cases[] = {
        {R"({"total": 1000000000000, "used": 950000000000, "remaining": 50000000000, "deleted": 0, "state": "nearing"})",
         drive_quota::Level::Nearing},
        {R"({"total": 1000000000000, "used": 995000000000, "remaining": 5000000000, "deleted": 0, "state": "critical"})",
         drive_quota::Level::Critical},
        {R"({"total": 1000000000000, "used": 1000000000000, "remaining": 0, "deleted": 0, "state": "exceeded"})",
         drive_quota::Level::Exceeded},
    };
    for (const Case& c : cases) {
        set_state(std::string(R"({"quota": )") + c.quota + "}");
        // All cases share one home, and the resync in first_sync() lets each start afresh.
        const Ran ran = first_sync();
        EXPECT_EQ(drive_quota::highest_warning(ran.output), c.level) << ran.output;
    }
}

TEST_F(RealClient, AChangedFolderAsksForAResync)
{
    // Not first_sync(), whose --resync and --resync-auth would accept the new folder before the
    // client could object to it.
    const Ran ran = run({"--sync", "--syncdir", sync_dir});
    EXPECT_EQ(ran.exit_code, resync_request::older_exit_code) << ran.output;
    EXPECT_EQ(resync_request::cause(ran.exit_code, ran.output), resync_request::Cause::ConfigurationChanged);
    EXPECT_EQ(sync_command::judge(false, false, ran.exit_code, ran.output), sync_command::SyncEnd::RetryWithResync);
}

TEST_F(RealClient, FailedDownloadsGiveTheirItems)
{
    set_state(R"({"tree": true})");
    const Ran ran = first_sync();
    EXPECT_NE(ran.exit_code, 0) << ran.output;
    expect_three_failed_notes(ran.output);
}

TEST_F(RealClient, BigDeleteStopsAndTheForcedRunDeletesOnce)
{
    set_state(R"({"tree": true})");
    // The threshold of 2 makes the loss of Projects a big delete. Validation is off because the
    // notes of this tree fail it, as FailedDownloadsGiveTheirItems shows, and here they must
    // arrive.
    const std::vector<std::string> lenient{"--classify-as-big-delete", "2", "--disable-download-validation"};
    ASSERT_EQ(first_sync(lenient).exit_code, 0);
    ASSERT_TRUE(test_support::file_exists(sync_dir + "/Projects/note0.txt"));
    fs::remove_all(sync_dir + "/Projects");

    // No --resync: it would drop the record of Projects, and the client would then see a folder to
    // download, not a deletion.
    std::vector<std::string> again{"--sync", "--syncdir", sync_dir};
    again.insert(again.end(), lenient.begin(), lenient.end());
    const Ran stopped = run(again);
    EXPECT_TRUE(big_delete::ended_with_big_delete(stopped.exit_code, stopped.output)) << stopped.output;
    const auto stop = big_delete::read(stopped.output, sync_dir);
    EXPECT_TRUE(stop.detected);
    // The folder itself and its three notes.
    EXPECT_EQ(stop.items, 4);
    EXPECT_EQ(stop.path, "Projects");
    EXPECT_EQ(requests("DELETE"), 0);
    // A stop of its own; its advice to resync is no request for one.
    EXPECT_EQ(sync_command::judge(false, false, stopped.exit_code, stopped.output), sync_command::SyncEnd::BigDelete);

    std::vector<std::string> forced = big_delete::force_arguments(client_version, sync_dir);
    forced.insert(forced.end(), lenient.begin(), lenient.end());
    const Ran ran = run(forced);
    EXPECT_EQ(ran.exit_code, 0) << ran.output;
    EXPECT_FALSE(big_delete::read(ran.output, sync_dir).detected);
    // One request for four items: the folder goes as a whole, its notes with it.
    EXPECT_EQ(requests("DELETE"), 1);
}

TEST_F(RealClient, OlderClientFailedDownloadsGiveTheirItems)
{
    const std::string older = older_client();
    if (older.empty())
        GTEST_SKIP() << "the 2.4 client is not installed";
    // The file size makes the difference: with the tree alone this client downloads the notes
    // without error, as the next test shows.
    set_state(R"({"tree": true, "file_size": 5})");
    const Ran ran = run({"--synchronize", "--syncdir", sync_dir, "--resync", "--resync-auth"}, older);
    expect_three_failed_notes(ran.output, "File download size mis-match.");
}

TEST_F(RealClient, OlderClientBigDeleteStopsAndTheForcedRunDeletesOnce)
{
    const std::string older = older_client();
    if (older.empty())
        GTEST_SKIP() << "the 2.4 client is not installed";
    set_state(R"({"tree": true})");
    const Ran synced = run({"--synchronize", "--syncdir", sync_dir, "--resync", "--resync-auth"}, older);
    ASSERT_EQ(synced.exit_code, 0) << synced.output;
    ASSERT_TRUE(test_support::file_exists(sync_dir + "/Projects/note0.txt")) << synced.output;
    fs::remove_all(sync_dir + "/Projects");

    const Ran stopped = run({"--synchronize", "--syncdir", sync_dir, "--classify-as-big-delete", "2"}, older);
    // A code the client itself exited with; a run ended by a signal would show as -1.
    EXPECT_EQ(stopped.exit_code, 255) << stopped.output;
    EXPECT_TRUE(big_delete::ended_with_big_delete(stopped.exit_code, stopped.output));
    const auto stop = big_delete::read(stopped.output, sync_dir);
    EXPECT_TRUE(stop.detected);
    // The same four items are gone as in the 2.5 test, but from this client's output only the path
    // is read, not the count.
    EXPECT_EQ(stop.items, -1);
    EXPECT_EQ(stop.path, "Projects");
    EXPECT_EQ(requests("DELETE"), 0);

    std::vector<std::string> forced = big_delete::force_arguments(std::vector<int>{2, 4, 23}, sync_dir);
    // The low threshold is repeated so that the deletion still counts as big and the forcing is
    // really put to the test.
    forced.insert(forced.end(), {"--classify-as-big-delete", "2"});
    const Ran ran = run(forced, older);
    EXPECT_EQ(ran.exit_code, 0) << ran.output;
    EXPECT_EQ(requests("DELETE"), 1) << ran.output;
}

}  // namespace
