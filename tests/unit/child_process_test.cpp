#include "core/child_process.h"

#include "support/test_support.h"

#include <glibmm/main.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <iostream>
#include <memory>
#include <mutex>
#include <set>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

using test_support::run_main_loop_until;
using namespace std::string_literals;

namespace {

// What one child did, as its owner saw it.
struct Observed {
    std::vector<std::string> chunks;
    std::atomic<bool> exited{false};
    std::atomic<int> code{-99};
    std::thread::id exit_thread;
    std::thread::id output_thread;
    int closed_calls = 0;
    bool output_after_close = false;
    int pid = 0;
    sigc::connection watch;
    Glib::RefPtr<Glib::IOChannel> input;

    std::string output() const
    {
        std::string all;
        for (const auto& chunk : chunks)
            all += chunk;
        return all;
    }
    bool ended() const { return exited && closed_calls > 0; }
};

struct Options {
    bool want_stdin = false;
    bool want_pid = true;
    bool want_watch = true;
};

std::shared_ptr<Observed> start(const std::string& command, Options options = {})
{
    auto seen = std::make_shared<Observed>();
    launch_process(
        command,
        [seen](const std::string& chunk) {
            if (seen->closed_calls)
                seen->output_after_close = true;
            seen->output_thread = std::this_thread::get_id();
            seen->chunks.push_back(chunk);
        },
        [seen](int code) {
            seen->exit_thread = std::this_thread::get_id();
            seen->code = code;
            seen->exited = true;
        },
        options.want_stdin ? &seen->input : nullptr, options.want_pid ? &seen->pid : nullptr,
        options.want_watch ? &seen->watch : nullptr, [seen] { ++seen->closed_calls; });
    return seen;
}

// Waits (without running the main loop) until the child has ended, so that
// everything it printed is in the pipe before the first read.
void wait_for_exit_only(const Observed& seen)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!seen.exited && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

bool run_until_ended(const Observed& seen, int timeout_ms = 10000)
{
    return run_main_loop_until([&] { return seen.ended(); }, timeout_ms);
}

std::set<std::string> open_descriptors()
{
    std::set<std::string> fds;
    DIR* dir = opendir("/proc/self/fd");
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] != '.' && std::stoi(entry->d_name) != dirfd(dir))
            fds.insert(entry->d_name);
    }
    closedir(dir);
    return fds;
}

bool process_gone(int pid)
{
    if (kill(pid, 0) != 0)
        return true;
    // A zombie waiting for its new parent to reap it has ended too.
    std::string stat = test_support::read_file("/proc/" + std::to_string(pid) + "/stat");
    auto close_paren = stat.rfind(')');
    return close_paren != std::string::npos && stat.compare(close_paren + 2, 1, "Z") == 0;
}

struct EndCase {
    const char* name;
    const char* command;
    std::string expected_output;
    int expected_code;
};

class ChildEnd : public ::testing::TestWithParam<EndCase> {};

TEST_P(ChildEnd, DeliversOutputAndExitCode)
{
    const EndCase& c = GetParam();
    auto seen = start(c.command);
    ASSERT_TRUE(run_until_ended(*seen)) << "child did not end: " << seen->output();
    EXPECT_EQ(seen->output(), c.expected_output);
    EXPECT_EQ(seen->code, c.expected_code);
    EXPECT_GT(seen->pid, 0);
    EXPECT_EQ(seen->closed_calls, 1);
    EXPECT_FALSE(seen->output_after_close);
    for (const auto& chunk : seen->chunks)
        EXPECT_FALSE(chunk.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Runner, ChildEnd,
    ::testing::Values(EndCase{"SilentExitCode", "exit 3", "", 3},
                      EndCase{"StandardErrorJoinsOutput", "echo out; echo err >&2; exit 5", "out\nerr\n", 5},
                      EndCase{"KilledBySignal", "echo bye; kill -KILL $$", "bye\n", -1},
                      EndCase{"TerminatedBySignal", "kill -TERM $$", "", -1},
                      EndCase{"BytesPassUnchanged", "printf 'caf\\303\\251 \\377\\000end'", "caf\xc3\xa9 \xff\0end"s, 0},
                      EndCase{"StandardInputClosedWithoutTaker", "cat; echo eof", "eof\n", 0}),
    [](const auto& info) { return info.param.name; });

TEST(Runner, UnknownCommandGivesTheShellsMessageAnd127)
{
    auto seen = start("nimbrel-no-such-command-here --monitor");
    ASSERT_TRUE(run_until_ended(*seen));
    EXPECT_NE(seen->output().find("nimbrel-no-such-command-here"), std::string::npos) << seen->output();
    EXPECT_NE(seen->output().find("not found"), std::string::npos) << seen->output();
    EXPECT_EQ(seen->code, 127);
}

TEST(Runner, CallbacksRunOnTheirThreads)
{
    auto seen = start("echo hi; exit 0");
    ASSERT_TRUE(run_until_ended(*seen));
    EXPECT_EQ(seen->output_thread, std::this_thread::get_id());
    EXPECT_NE(seen->exit_thread, std::this_thread::get_id());
}

TEST(Runner, OneWriteOfTwoLinesIsOneChunk)
{
    auto seen = start("printf 'first\\nsecond\\n'");
    wait_for_exit_only(*seen);
    ASSERT_TRUE(run_until_ended(*seen));
    EXPECT_EQ(seen->chunks, std::vector<std::string>{"first\nsecond\n"});
}

TEST(Runner, OutputLargerThanOneReadArrivesIn4096ByteChunks)
{
    auto seen = start("head -c 10000 /dev/zero | tr '\\000' x");
    wait_for_exit_only(*seen);
    ASSERT_TRUE(run_until_ended(*seen));
    ASSERT_EQ(seen->chunks.size(), 3u);
    EXPECT_EQ(seen->chunks[0].size(), 4096u);
    EXPECT_EQ(seen->output(), std::string(10000, 'x'));
}

TEST(Runner, OutputLeftInThePipeAtExitIsAllDelivered)
{
    // Far more than the pipe holds: the writer blocks until the loop reads,
    // and everything still arrives after the exit is known.
    auto seen = start("head -c 300000 /dev/zero | tr '\\000' y; echo; echo last words; exit 1");
    ASSERT_TRUE(run_until_ended(*seen, 30000));
    EXPECT_EQ(seen->output().size(), 300000u + 1 + 11);
    EXPECT_EQ(seen->output().substr(seen->output().size() - 11), "last words\n");
    EXPECT_EQ(seen->code, 1);
}

TEST(Runner, RunsWithoutAnyOutArgument)
{
    auto seen = start("echo alone; exit 4", Options{false, false, false});
    ASSERT_TRUE(run_until_ended(*seen));
    EXPECT_EQ(seen->output(), "alone\n");
    EXPECT_EQ(seen->code, 4);
    EXPECT_EQ(seen->pid, 0);
}

TEST(Runner, InputChannelReachesTheChildAtOnce)
{
    auto seen = start("read line; echo \"got:$line\"; read next; echo \"then:$next\"", Options{true, true, true});
    ASSERT_TRUE(seen->input);
    gsize written = 0;
    seen->input->write("hello\n", 6, written);
    ASSERT_TRUE(run_main_loop_until([&] { return seen->output() == "got:hello\n"; }, 10000)) << seen->output();
    seen->input->write("again\n", 6, written);
    ASSERT_TRUE(run_until_ended(*seen));
    EXPECT_EQ(seen->output(), "got:hello\nthen:again\n");
}

TEST(Runner, DisconnectingTheWatchStopsDelivery)
{
    auto seen = start("echo early; sleep 0.5; echo late");
    ASSERT_TRUE(run_main_loop_until([&] { return !seen->chunks.empty(); }, 10000));
    seen->watch.disconnect();
    ASSERT_TRUE(run_main_loop_until([&] { return seen->exited.load(); }, 10000));
    run_main_loop_until([] { return false; }, 100);
    EXPECT_EQ(seen->output(), "early\n");
    EXPECT_EQ(seen->closed_calls, 0);
    // The read end went with the watch: the next write meets a closed pipe.
    EXPECT_EQ(seen->code, -1);
}

TEST(Runner, ChildLeadsItsOwnProcessGroup)
{
    // The shell backgrounds a grandchild and reports its id; a signal to the
    // group must end both, as a stop of the sync client relies on.
    auto seen = start("sleep 1000 & echo $!; wait");
    ASSERT_TRUE(run_main_loop_until([&] { return seen->output().find('\n') != std::string::npos; }, 10000));
    int grandchild = std::stoi(seen->output());
    EXPECT_EQ(getpgid(seen->pid), seen->pid);
    EXPECT_EQ(getpgid(grandchild), seen->pid);
    EXPECT_NE(getpgid(seen->pid), getpgrp());

    ASSERT_EQ(kill(-seen->pid, SIGKILL), 0);
    ASSERT_TRUE(run_until_ended(*seen));
    EXPECT_EQ(seen->code, -1);
    EXPECT_TRUE(run_main_loop_until([&] { return process_gone(grandchild); }, 10000));
}

TEST(Runner, ChildInheritsOnlyItsStandardStreams)
{
    // A descriptor without close-on-exec, as a careless library would leave.
    int leaky[2];
    ASSERT_EQ(pipe(leaky), 0);
    // The shell's own directory handle for the glob is closed again by the
    // time readlink runs, so only what the child really holds is listed.
    auto seen = start("for f in /proc/$$/fd/*; do readlink $f; done");
    ASSERT_TRUE(run_until_ended(*seen));
    close(leaky[0]);
    close(leaky[1]);
    std::string held = seen->output();
    EXPECT_EQ(std::count(held.begin(), held.end(), '\n'), 3) << held;
    EXPECT_EQ(held.find("socket"), std::string::npos) << held;
}

TEST(Runner, ASecondChildDoesNotHoldTheFirstChildsInputOpen)
{
    // The first child ends only when its input reaches end of file; the
    // second, started later and still running, must not keep it open.
    auto reader = start("cat >/dev/null; echo reader done", Options{true, true, true});
    auto sleeper = start("sleep 30");
    reader->input.reset();
    EXPECT_TRUE(run_until_ended(*reader)) << "the first child's input was kept open";
    EXPECT_EQ(reader->output(), "reader done\n");
    kill(-sleeper->pid, SIGKILL);
    EXPECT_TRUE(run_until_ended(*sleeper));
}

TEST(Runner, LeavesNoDescriptorOpenOnceTheChildHasEnded)
{
    auto before = open_descriptors();
    {
        auto seen = start("read line; echo $line", Options{true, true, true});
        gsize written = 0;
        seen->input->write("x\n", 2, written);
        ASSERT_TRUE(run_until_ended(*seen));
        seen->input.reset();
    }
    {
        auto seen = start("echo no input wanted");
        ASSERT_TRUE(run_until_ended(*seen));
    }
    run_main_loop_until([] { return false; }, 50);
    EXPECT_EQ(open_descriptors(), before);
}

TEST(Runner, PipeFailureStartsNothingAndLeaksNothing)
{
    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    int pid = -1;
    bool called = false;
    // UBSan's type check needs descriptors of its own the first time it meets
    // a stream; let it meet std::cerr while there is room.
    std::cerr << std::flush;
    testing::internal::CaptureStderr();
    // Room for the first pipe only: the second fails, and the first one's
    // ends must be closed again.
    int probe[3] = {dup(0), dup(0), dup(0)};
    for (int fd : probe)
        close(fd);
    auto before = open_descriptors();
    struct rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(probe[2]);
    int limited = setrlimit(RLIMIT_NOFILE, &tight);
    launch_process("echo never", [&](const std::string&) { called = true; }, [&](int) { called = true; }, nullptr,
                   &pid, nullptr, [&] { called = true; });
    setrlimit(RLIMIT_NOFILE, &saved);
    auto after = open_descriptors();
    std::string errors = testing::internal::GetCapturedStderr();

    ASSERT_EQ(limited, 0);
    EXPECT_EQ(errors, "ERROR: Failed to create pipes\n");
    EXPECT_EQ(pid, -1);
    EXPECT_EQ(after, before);
    run_main_loop_until([] { return false; }, 200);
    EXPECT_FALSE(called);
}

}  // namespace
