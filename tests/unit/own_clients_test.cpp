#include "core/other_clients.h"
#include "core/outside_process.h"
#include "core/own_clients.h"
#include "core/process_info.h"

#include "core/child_process.h"
#include "support/test_support.h"

#include <glibmm/main.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <unistd.h>

using test_support::run_main_loop_until;
using Clock = std::chrono::steady_clock;

namespace {

// A process of the test's, started through the program's own runner (which
// reaps it): ready once it has printed its first line.
struct Sleeper {
    std::shared_ptr<ChildProcess> process;
    std::string output;
    pid_t pid = 0;
    std::uint64_t start = 0;
};

std::unique_ptr<Sleeper> start_sleeper(const std::string& script)
{
    auto sleeper = std::make_unique<Sleeper>();
    ChildOptions options;
    options.argv = {"sh", "-c", script};
    Sleeper* raw = sleeper.get();
    // Read before it can have been reaped: a short one may be by the time
    // its output is in.
    options.on_spawned = [raw](pid_t pid) {
        raw->pid = pid;
        raw->start = process_info::start_time(pid).value_or(0);
    };
    sleeper->process = ChildProcess::start(
        std::move(options), [raw](const std::string& chunk) { raw->output += chunk; }, [](const ChildEnd&) {});
    EXPECT_TRUE(run_main_loop_until([&] { return !raw->output.empty(); }, 10000));
    EXPECT_GT(sleeper->pid, 0);
    EXPECT_GT(sleeper->start, 0u);
    return sleeper;
}

bool gone(pid_t pid)
{
    // The runner reaps it; a zombie counts as gone.
    std::string stat = test_support::read_file("/proc/" + std::to_string(pid) + "/stat");
    auto close = stat.rfind(')');
    return stat.empty() || (close != std::string::npos && stat.compare(close + 2, 1, "Z") == 0);
}

}  // namespace

// ---- /proc/PID/stat

TEST(ProcessInfo, StartTimeIsField22CountedFromTheLastParenthesis)
{
    const std::string after_name = " S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 987654 19 20";
    struct Case {
        const char* name;
        std::string stat;
        std::optional<std::uint64_t> expected;
    };
    const Case cases[] = {
        {"plain", "42 (onedrive)" + after_name, 987654},
        {"a name with blanks and parentheses", "42 (a) b (c) d)" + after_name, 987654},
        {"cut short", "42 (onedrive) S 1 2 3", std::nullopt},
        {"no name", "42 onedrive S", std::nullopt},
        {"not a number", "42 (x) S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 12ab", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(process_info::start_time_from_stat(c.stat), c.expected) << c.name;
    // The program's own: a number, and the same on every read.
    EXPECT_TRUE(process_info::start_time(getpid()));
    EXPECT_EQ(process_info::start_time(getpid()), process_info::start_time(getpid()));
    EXPECT_FALSE(process_info::start_time(0));
}

// ---- whose account a client syncs

TEST(OtherClients, ACommandLineSyncsThisAccountOnlyWithTheSameDirectoryAndASyncMode)
{
    const std::string own = "/home/u/.config/onedrive";
    OtherClients::ProcessPlace plain{"/home/u", std::nullopt, "/home/u/work"};
    OtherClients::ProcessPlace with_xdg{"/home/u", std::string("/home/u/xdg"), "/home/u"};
    OtherClients::ProcessPlace in_home{"/home/u", std::nullopt, "/home/u"};
    struct Case {
        const char* name;
        std::vector<std::string> command_line;
        OtherClients::ProcessPlace place;
        bool syncs;
        bool this_account;
    };
    const Case cases[] = {
        {"Debian's client in monitor mode", {"/usr/bin/onedrive", "--monitor"}, plain, true, true},
        {"short option, another directory", {"onedrive", "-m", "--confdir", "/home/u/.config/onedrive-work"}, plain,
         true, false},
        {"a script under its interpreter, tilde and slash", {"/usr/bin/python3", "/w/onedrive-cli", "--sync",
                                                             "--confdir=~/.config/onedrive/"},
         plain, true, true},
        {"through stdbuf", {"stdbuf", "-oL", "/usr/bin/onedrive", "--monitor", "--syncdir", "/home/u/x"}, plain, true,
         true},
        {"2.4's one-off sync, relative directory", {"onedrive", "--synchronize", "--confdir", ".config/onedrive"},
         in_home, true, true},
        {"relative directory from elsewhere", {"onedrive", "-s", "--confdir", ".config/onedrive"}, plain, true,
         false},
        {"its own XDG_CONFIG_HOME", {"onedrive", "--monitor"}, with_xdg, true, false},
        {"a report", {"onedrive", "--display-config"}, plain, false, true},
        {"a directory named like a mode", {"onedrive", "--confdir", "--monitor", "--display-sync-status"}, plain,
         false, false},
        {"options after --", {"onedrive", "--display-config", "--", "--monitor"}, plain, false, true},
        {"nothing at all", {}, plain, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto invocation = OtherClients::read_invocation(OtherClients::client_arguments(c.command_line));
        EXPECT_EQ(invocation.syncs, c.syncs);
        const std::string dir = OtherClients::resolve_config_dir(invocation.config_dir, c.place);
        EXPECT_EQ(OtherClients::same_directory(dir, own), c.this_account) << dir;
    }
}

TEST(OtherClients, OneDirectoryHoweverWritten)
{
    test_support::TempDir dir;
    test_support::make_directories(dir / "real/onedrive");
    ASSERT_EQ(symlink((dir / "real").c_str(), (dir / "link").c_str()), 0);
    EXPECT_TRUE(OtherClients::same_directory(dir / "real/onedrive", dir / "link/onedrive/"));
    EXPECT_TRUE(OtherClients::same_directory(dir / "real/./onedrive", dir / "real/x/../onedrive"));
    EXPECT_TRUE(OtherClients::same_directory("/nowhere/a/", "/nowhere//a"));
    EXPECT_FALSE(OtherClients::same_directory(dir / "real/onedrive", dir / "real/onedrive-work"));
}

// ---- the records

class Records : public ::testing::Test {
protected:
    test_support::TempDir dir;
    OwnClients own{dir / "clients"};

    // A record as an ended run of the program left it, for `pid`.
    std::string leave(const std::string& name, OwnClients::Record record)
    {
        test_support::make_directories(dir / "clients");
        const std::string path = dir / ("clients/" + name);
        test_support::write_file(path, OwnClients::format(record));
        return path;
    }
    OwnClients::Record record_of(const Sleeper& sleeper, pid_t owner, std::uint64_t owner_start)
    {
        return {sleeper.pid, sleeper.start, "/home/u/.config/onedrive", owner, owner_start, process_info::boot_id()};
    }
};

TEST_F(Records, ARecordReadsBackAsWritten)
{
    const OwnClients::Record record{1234, 5678, "/home/u/.config/onedrive dir", 42, 99, "boot-id"};
    EXPECT_EQ(OwnClients::parse(OwnClients::format(record)), record);
    for (const char* broken : {"", "garbage", "[client]\npid=12\n", "[client]\npid=x\nstart_time=1\n"})
        EXPECT_FALSE(OwnClients::parse(broken)) << broken;
}

TEST_F(Records, OnlyAnEndedRunsClientThatStillRunsAsRecordedIsALeftover)
{
    auto left = start_sleeper("echo ready; exec sleep 1000");
    auto unrelated = start_sleeper("echo ready; exec sleep 1000");
    const pid_t me = getpid();
    const std::uint64_t my_start = *process_info::start_time(me);
    // An owner that has ended: an id no process has now.
    auto ended_owner = start_sleeper("echo ready");
    const pid_t dead = ended_owner->pid;
    ASSERT_TRUE(run_main_loop_until([&] { return gone(dead) && !ended_owner->process->running(); }, 10000));

    const std::string leftover = leave("client-1", record_of(*left, dead, 1));
    auto later_start = record_of(*unrelated, dead, 1);
    later_start.start_time += 1;
    const std::string reused = leave("client-2", later_start);
    auto other_boot = record_of(*unrelated, dead, 1);
    other_boot.boot_id = "another-boot";
    const std::string rebooted = leave("client-3", other_boot);
    const std::string live_owner = leave("client-4", record_of(*unrelated, me, my_start));
    auto vanished = record_of(*left, dead, 1);
    vanished.pid = dead;
    const std::string gone_client = leave("client-5", vanished);
    test_support::write_file(dir / "clients/client-6", "not a record");

    const auto found = own.leftovers();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].pid, left->pid);
    EXPECT_TRUE(test_support::file_exists(leftover));
    // A running program's client is that program's, not a leftover.
    EXPECT_TRUE(test_support::file_exists(live_owner));
    for (const auto& stale : {reused, rebooted, gone_client, dir / "clients/client-6"})
        EXPECT_FALSE(test_support::file_exists(stale)) << stale;
}

TEST_F(Records, AClientOfThisRunIsRecordedUntilItEnds)
{
    auto child = start_sleeper("echo ready; exec sleep 1000");
    own.add(child->pid, "/home/u/.config/onedrive");
    EXPECT_TRUE(own.started_here(child->pid));
    const auto text = test_support::read_file(dir / ("clients/client-" + std::to_string(child->pid)));
    const auto record = OwnClients::parse(text);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->start_time, child->start);
    EXPECT_EQ(record->owner, getpid());
    // Its owner runs: not a leftover.
    EXPECT_TRUE(own.leftovers().empty());
    own.remove(child->pid);
    EXPECT_FALSE(own.started_here(child->pid));
    EXPECT_FALSE(test_support::file_exists(dir / ("clients/client-" + std::to_string(child->pid))));
}

// ---- ending a process that is not a child of the program's

TEST(OutsideProcess, AnIdThatNamesAnotherProcessIsNeverHeld)
{
    auto sleeper = start_sleeper("echo ready; exec sleep 1000");
    EXPECT_FALSE(OutsideProcess::open(sleeper->pid, sleeper->start + 1));
    EXPECT_FALSE(OutsideProcess::open(0, 0));
    EXPECT_TRUE(OutsideProcess::open(sleeper->pid, sleeper->start));
    EXPECT_FALSE(gone(sleeper->pid)) << "opening it signalled it";
}

TEST(OutsideProcess, AStopIsSigtermThenSigkillAfterTheGraceWithoutBlocking)
{
    struct Case {
        const char* name;
        const char* script;
        double at_least;
        double at_most;
    };
    const Case cases[] = {
        {"honours SIGTERM", "trap 'exit 0' TERM; echo ready; while :; do sleep 0.05; done", 0.0, 0.45},
        {"ignores SIGTERM", "trap '' TERM; echo ready; while :; do sleep 0.05; done", 0.5, 2.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto sleeper = start_sleeper(c.script);
        auto process = OutsideProcess::open(sleeper->pid, sleeper->start);
        ASSERT_TRUE(process);
        int ended = 0;
        process->signal_ended().connect([&] { ++ended; });
        const auto asked = Clock::now();
        process->stop(std::chrono::milliseconds(500));
        process->stop(std::chrono::milliseconds(0));  // the second changes nothing
        EXPECT_LT(std::chrono::duration<double>(Clock::now() - asked).count(), 0.1);
        ASSERT_TRUE(run_main_loop_until([&] { return ended > 0; }, 10000));
        const double took = std::chrono::duration<double>(Clock::now() - asked).count();
        EXPECT_GE(took, c.at_least);
        EXPECT_LT(took, c.at_most);
        EXPECT_FALSE(process->running());
        run_main_loop_until([] { return false; }, 100);
        EXPECT_EQ(ended, 1);
    }
}
