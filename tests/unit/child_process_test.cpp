#include "core/child_process.h"

#include "support/test_support.h"

#include <glibmm/main.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <iostream>
#include <memory>
#include <set>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

using test_support::run_main_loop_until;
using namespace std::string_literals;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// What one child did, as its owner saw it.
struct Observed {
    std::vector<std::string> chunks;
    // A count and not a flag, so that an end reported twice shows up as 2.
    int ends = 0;
    ChildEnd end;
    // Set when a chunk arrives with `ends` already above zero; it stays set, so one late chunk is
    // enough to fail a test that looks at it later.
    bool output_after_end = false;
    std::thread::id output_thread;
    std::thread::id end_thread;
    Clock::time_point ended_at;
    // The owner's handle on the child. Resetting it, or dropping the Observed, lets go of the
    // process, which the lifetime tests use on purpose.
    std::shared_ptr<ChildProcess> process;

    std::string output() const
    {
        std::string all;
        for (const auto& chunk : chunks)
            all += chunk;
        return all;
    }
    bool ended() const { return ends > 0; }
};

ChildOptions options_for(std::vector<std::string> argv)
{
    ChildOptions options;
    options.argv = std::move(argv);
    return options;
}

// Starts a child whose callbacks write into the returned Observed. The result must be kept while
// the child matters: dropping it drops the process handle too.
std::shared_ptr<Observed> start(ChildOptions options)
{
    auto seen = std::make_shared<Observed>();
    // Observed owns the process and the process keeps these callbacks, so capturing `seen` itself
    // would make a cycle in which neither is freed. The weak pointer leaves the caller's copy as
    // the one that decides the lifetime.
    std::weak_ptr<Observed> weak = seen;
    seen->process = ChildProcess::start(
        std::move(options),
        [weak](const std::string& chunk) {
            auto seen = weak.lock();
            if (seen->ends)
                seen->output_after_end = true;
            seen->output_thread = std::this_thread::get_id();
            seen->chunks.push_back(chunk);
        },
        [weak](const ChildEnd& end) {
            auto seen = weak.lock();
            ++seen->ends;
            seen->end = end;
            seen->end_thread = std::this_thread::get_id();
            seen->ended_at = Clock::now();
        });
    return seen;
}

// Runs `script` under sh. With `keep_stdin` false the child gets an input that is already at its
// end, so a script that reads does not hang.
std::shared_ptr<Observed> start_shell(const std::string& script, bool keep_stdin = false)
{
    ChildOptions options;
    options.argv = {"sh", "-c", script};
    options.keep_stdin = keep_stdin;
    return start(std::move(options));
}

// Answers false when the time runs out first, so callers assert on it before they look at `end`,
// which is not filled in until then.
bool run_until_ended(const Observed& seen, int timeout_ms = 10000)
{
    return run_main_loop_until([&] { return seen.ended(); }, timeout_ms);
}

// The descriptors this program holds now, as the names listed in /proc/self/fd. Two calls can be
// compared directly, since the descriptor used for the listing itself is left out.
std::set<std::string> open_descriptors()
{
    std::set<std::string> fds;
    DIR* dir = opendir("/proc/self/fd");
    while (dirent* entry = readdir(dir)) {
        // The dot test has to come first: "." and ".." are listed too, and std::stoi would throw
        // on them.
        if (entry->d_name[0] != '.' && std::stoi(entry->d_name) != dirfd(dir))
            fds.insert(entry->d_name);
    }
    closedir(dir);
    return fds;
}

// Signal 0 is not delivered; kill() merely reports whether the pid can be signalled. A zombie
// still can be, hence the second look at its state.
bool process_gone(int pid)
{
    if (kill(pid, 0) != 0)
        return true;
    // A zombie waiting for its new parent to reap it has ended too.
    std::string stat = test_support::read_file("/proc/" + std::to_string(pid) + "/stat");
    // The stat line reads like "123 (sh) Z 1 ...", and the name in parentheses may itself hold a
    // ")". Searching from the right finds the closing one, and the state letter stands two
    // characters after it.
    auto close_paren = stat.rfind(')');
    return close_paren != std::string::npos && stat.compare(close_paren + 2, 1, "Z") == 0;
}

double seconds_since(Clock::time_point then) { return std::chrono::duration<double>(Clock::now() - then).count(); }

// ---- what a run gives back

struct EndCase {
    // Becomes the last part of the test's name, so it must be unique in the list and made of
    // characters googletest accepts there.
    const char* name;
    const char* script;
    // A std::string and not a C string, because one case expects a zero byte in the middle.
    std::string expected_output;
    int expected_code;
};

class ChildEnds : public ::testing::TestWithParam<EndCase> {};

TEST_P(ChildEnds, DeliverOutputThenOneEnd)
{
    const EndCase& c = GetParam();
    auto seen = start_shell(c.script);
    ASSERT_TRUE(run_until_ended(*seen)) << "child did not end: " << seen->output();
    EXPECT_EQ(seen->output(), c.expected_output);
    EXPECT_TRUE(seen->end.started);
    EXPECT_EQ(seen->end.exit_code, c.expected_code);
    EXPECT_EQ(seen->end.error, "");
    // The condition is never true, so this simply turns the loop for 50 ms. A second end or a late
    // chunk would be recorded in that time and caught by the checks below.
    run_main_loop_until([] { return false; }, 50);
    EXPECT_EQ(seen->ends, 1);
    EXPECT_FALSE(seen->output_after_end);
    for (const auto& chunk : seen->chunks)
        EXPECT_FALSE(chunk.empty());
    EXPECT_FALSE(seen->process->running());
    EXPECT_EQ(seen->process->pid(), 0);
}

// A child killed by a signal has no exit status of its own and is expected to report -1. In
// BytesPassUnchanged the shell's printf turns octal 303 251 377 000 into the bytes c3 a9 ff 00;
// the `s` suffix keeps the expected text at its full 11 bytes, where a plain literal would be cut
// at the zero.
INSTANTIATE_TEST_SUITE_P(
    Runner, ChildEnds,
    ::testing::Values(EndCase{"SilentExitCode", "exit 3", "", 3},
                      EndCase{"StandardErrorJoinsOutputInOrder", "echo out; echo err >&2; echo out2; exit 5",
                              "out\nerr\nout2\n", 5},
                      EndCase{"KilledBySignal", "echo bye; kill -KILL $$", "bye\n", -1},
                      EndCase{"TerminatedBySignal", "kill -TERM $$", "", -1},
                      EndCase{"BytesPassUnchanged", "printf 'caf\\303\\251 \\377\\000end'", "caf\xc3\xa9 \xff\0end"s, 0},
                      EndCase{"StandardInputIsEmptyWithoutTaker", "cat; echo eof", "eof\n", 0}),
    [](const auto& info) { return info.param.name; });

TEST(Runner, SignalsTheProgramIgnoresOrBlocksAreDefaultInTheChild)
{
    // A shell cannot undo a signal ignored when it started: only the runner can.
    auto saved = signal(SIGPIPE, SIG_IGN);
    // An ignored signal and a blocked one are separate states, and both pass through fork and
    // exec, so each needs its own child: SIGPIPE is ignored here and SIGTERM blocked.
    sigset_t term, old;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &term, &old);
    auto piped = start_shell("kill -PIPE $$; echo survived");
    auto termed = start_shell("kill -TERM $$; echo survived");
    // Both settings must hold while the children are started and are put back before the loop
    // turns, so the wait runs under the test's normal signal state. A child that inherited either
    // one would go on to print "survived".
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    signal(SIGPIPE, saved);
    ASSERT_TRUE(run_until_ended(*piped));
    ASSERT_TRUE(run_until_ended(*termed));
    EXPECT_EQ(piped->output(), "");
    EXPECT_EQ(piped->end.exit_code, -1);
    EXPECT_EQ(termed->output(), "");
    EXPECT_EQ(termed->end.exit_code, -1);
}

TEST(Runner, ArgumentsReachTheProgramWholeAndNoShellSeesThem)
{
    test_support::TempDir dir;
    // A shell that got to see the arguments would run one of the two `touch` commands and create
    // this file, so its absence is the second half of the proof.
    std::string marker = dir / "ran";
    std::vector<std::string> arguments = {"My Docs", "it's \"quoted\"", "$HOME", "a; touch " + marker,
                                          "`touch " + marker + "`", "line\nbreak", ""};
    ChildOptions options;
    // printf repeats its format for each further argument, so every argument comes out in its own
    // brackets: "My Docs" gives "[My Docs]" and the empty last one gives "[]". An argument split
    // at a space or dropped would change the count of brackets.
    options.argv = {"printf", "[%s]\\n"};
    options.argv.insert(options.argv.end(), arguments.begin(), arguments.end());
    auto seen = start(options);
    ASSERT_TRUE(run_until_ended(*seen));
    std::string expected;
    for (const auto& a : arguments)
        expected += "[" + a + "]\n";
    EXPECT_EQ(seen->output(), expected);
    EXPECT_FALSE(test_support::file_exists(marker));
}

TEST(Runner, StandardErrorNotJoinedIsDiscardedOrTheProgramsOwn)
{
    using ErrorStream = ChildOptions::ErrorStream;
    struct {
        const char* name;
        ErrorStream stream;
        std::string program_stderr;
    } cases[] = {{"discarded", ErrorStream::discarded, ""}, {"inherited", ErrorStream::inherited, "err\n"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ChildOptions options;
        options.argv = {"sh", "-c", "echo out; echo err >&2"};
        options.error_stream = c.stream;
        testing::internal::CaptureStderr();
        auto seen = start(options);
        const bool ended = run_until_ended(*seen);
        const std::string logged = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(ended);
        EXPECT_EQ(seen->output(), "out\n");
        EXPECT_EQ(logged, c.program_stderr);
    }
}

// A helper that installs its own handler late is told to start with the
// signal ignored; the signal sent is the child's alone, not its group's.
TEST(Runner, SignalsAskedForStartIgnoredAndASignalReachesTheChildAlone)
{
    ChildOptions options;
    options.argv = {"sh", "-c", "kill -USR1 $$; echo survived; kill -USR2 $$; echo not reached"};
    options.ignored_signals = {SIGUSR1};
    auto ignoring = start(options);
    ASSERT_TRUE(run_until_ended(*ignoring));
    EXPECT_EQ(ignoring->output(), "survived\n");
    EXPECT_EQ(ignoring->end.exit_code, -1) << "only the signal asked for is ignored";

    // A member of the group that the signal would end. The trap is set
    // before the helper's id is printed: the test signals once it reads it.
    auto told = start_shell("trap 'echo told; exit 4' USR1; sleep 30 >/dev/null 2>&1 & echo $!; "
                            "while :; do sleep 0.05; done");
    ASSERT_TRUE(run_main_loop_until([&] { return told->output().find('\n') != std::string::npos; }, 10000));
    const int helper = std::stoi(told->output());
    told->process->send_signal(SIGUSR1);
    ASSERT_TRUE(run_until_ended(*told));
    EXPECT_EQ(told->end.exit_code, 4);
    EXPECT_NE(told->output().find("told"), std::string::npos);
    EXPECT_FALSE(process_gone(helper)) << "the signal reached the group";
    kill(helper, SIGKILL);
    // Reaped: its id is no longer the child's to signal.
    told->process->send_signal(SIGUSR1);
}

TEST(Runner, EnvironmentLosesOnlyTheNamedVariablesAndTheDirectoryIsSet)
{
    test_support::TempDir dir;
    setenv("NIMBREL_TEST_GONE", "x", 1);
    setenv("NIMBREL_TEST_KEPT", "y", 1);
    ChildOptions options;
    // `${NAME-unset}` without a colon prints "unset" for a variable that does not exist, but an
    // empty text for one that is set and empty. The test can therefore tell removal from mere
    // blanking.
    options.argv = {"sh", "-c", "echo \"${NIMBREL_TEST_GONE-unset} $NIMBREL_TEST_KEPT $(pwd)\""};
    // The second name is in no environment, which checks that asking to remove an absent variable
    // does no harm.
    options.unset_env = {"NIMBREL_TEST_GONE", "NIMBREL_TEST_NEVER_SET"};
    options.working_directory = dir.path();
    auto seen = start(options);
    ASSERT_TRUE(run_until_ended(*seen));
    EXPECT_EQ(seen->output(), "unset y " + dir.path() + "\n");
    // The removal must touch the child's copy of the environment and leave this program's own as
    // it was.
    EXPECT_STREQ(getenv("NIMBREL_TEST_GONE"), "x");
    unsetenv("NIMBREL_TEST_GONE");
    unsetenv("NIMBREL_TEST_KEPT");
}

TEST(Runner, CallbacksRunOnTheMainLoop)
{
    auto seen = start_shell("echo hi; exit 0");
    ASSERT_TRUE(run_until_ended(*seen));
    EXPECT_EQ(seen->output_thread, std::this_thread::get_id());
    EXPECT_EQ(seen->end_thread, std::this_thread::get_id());
}

TEST(Runner, OneWriteOfTwoLinesIsOneChunk)
{
    auto seen = start_shell("printf 'first\\nsecond\\n'");
    // Ended before the first read: everything is in the pipe at once.
    int pid = seen->process->pid();
    // Sleeps without turning the main loop, so no read is dispatched from it while the child is
    // still writing. The wait works for an unreaped child too, since process_gone() counts a
    // zombie as gone.
    auto deadline = Clock::now() + std::chrono::seconds(10);
    while (!process_gone(pid) && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(run_until_ended(*seen));
    EXPECT_EQ(seen->chunks, std::vector<std::string>{"first\nsecond\n"});
}

TEST(Runner, OutputLeftInThePipeAtExitIsAllDeliveredIn4096ByteReads)
{
    // Far more than the pipe holds: the writer blocks until the loop reads,
    // and everything still arrives before the end.
    auto seen = start_shell("head -c 300000 /dev/zero | tr '\\000' y; echo; echo last words; exit 1");
    ASSERT_TRUE(run_until_ended(*seen, 30000));
    // 300000 letters, 1 newline from the bare echo and 11 bytes of "last words" with its newline
    // make 300012. At 4096 bytes a read that takes at least 74 chunks, so a reader that stopped
    // after one read at exit would fall short.
    EXPECT_EQ(seen->output().size(), 300000u + 1 + 11);
    EXPECT_EQ(seen->output().substr(seen->output().size() - 11), "last words\n");
    EXPECT_EQ(seen->end.exit_code, 1);
    for (const auto& chunk : seen->chunks)
        EXPECT_LE(chunk.size(), 4096u);
}

TEST(Runner, TheEndWaitsForTheOutputButNotForeverForWhatHoldsIt)
{
    // The grandchild keeps the output open long after the child's exit.
    auto held = start_shell("sleep 30 & echo $!; exit 4");
    // The background sleep inherits the shell's output, so end of file cannot come for 30 s
    // although the shell exits at once. The bounds below place the end well after that exit and
    // well before the sleep is over.
    const auto started = Clock::now();
    ASSERT_TRUE(run_until_ended(*held, 20000));
    const double waited = seconds_since(started);
    EXPECT_GE(waited, 4.5);
    EXPECT_LT(waited, 10.0);
    EXPECT_EQ(held->end.exit_code, 4);
    // The sleep outlives the reported end and would linger after the test. The output is its pid
    // and a newline, at which std::stoi stops.
    kill(std::stoi(held->output()), SIGKILL);

    // Without such a holder the end follows the exit at once.
    auto plain = start_shell("sleep 0.2; exit 0");
    const auto plain_started = Clock::now();
    ASSERT_TRUE(run_until_ended(*plain));
    EXPECT_LT(seconds_since(plain_started), 3.0);
}

// ---- starts that fail

TEST(Runner, AMissingProgramEndsWithTheReasonFromAnIdle)
{
    test_support::TempDir dir;
    std::string not_executable = dir / "plain";
    test_support::write_file(not_executable, "#!/bin/sh\necho hi\n");
    // Three ways to fail: a bare name to be looked up in the PATH, a path where no file exists,
    // and a file that exists but cannot be executed. Each is expected to be reported alike, with
    // the program named in the error.
    for (const std::string& program : {std::string("nimbrel-no-such-program"), dir / "missing", not_executable}) {
        SCOPED_TRACE(program);
        ChildOptions options;
        options.argv = {program, "--monitor"};
        auto seen = start(options);
        // Never inside start(): its caller has not even stored the result yet.
        EXPECT_FALSE(seen->ended());
        EXPECT_FALSE(seen->process->running());
        EXPECT_EQ(seen->process->pid(), 0);
        ASSERT_TRUE(run_until_ended(*seen));
        EXPECT_FALSE(seen->end.started);
        EXPECT_EQ(seen->end.exit_code, -1);
        EXPECT_NE(seen->end.error.find("Failed to execute child process"), std::string::npos) << seen->end.error;
        EXPECT_NE(seen->end.error.find(program), std::string::npos) << seen->end.error;
        EXPECT_TRUE(seen->chunks.empty());
        // With no child to signal, stop() must leave no request behind; otherwise the owner could
        // wait for a stop that never completes.
        seen->process->stop();
        EXPECT_FALSE(seen->process->stop_requested());
    }
}

TEST(Runner, AnEmptyArgumentListEndsAsAFailedStart)
{
    auto seen = start(ChildOptions{});
    ASSERT_TRUE(run_until_ended(*seen));
    EXPECT_FALSE(seen->end.started);
    EXPECT_FALSE(seen->end.error.empty());
}

TEST(Runner, APipeFailureEndsAsAFailedStartAndLeaksNothing)
{
    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    // UBSan's type check needs descriptors of its own the first time it meets
    // a stream; let it meet std::cerr while there is room.
    std::cerr << std::flush;
    // dup() returns the lowest free number, so these two are the next descriptors the program
    // would get. If they are 5 and 6, a limit of 6 still allows 5 but refuses 6, and a pipe needs
    // both.
    int probe[2] = {dup(0), dup(0)};
    for (int fd : probe)
        close(fd);
    // Taken before the limit is lowered, because listing the directory needs a descriptor itself.
    auto before = open_descriptors();
    // Room for one descriptor only: the output pipe cannot be made.
    struct rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(probe[1]);
    int limited = setrlimit(RLIMIT_NOFILE, &tight);
    auto seen = start_shell("echo never");
    // Restored straight after the start, ahead of the listing and of every assertion. A failed
    // ASSERT leaves the function, and would otherwise leave the tight limit to the tests that
    // follow.
    setrlimit(RLIMIT_NOFILE, &saved);
    auto after = open_descriptors();

    ASSERT_EQ(limited, 0);
    EXPECT_EQ(after, before);
    ASSERT_TRUE(run_until_ended(*seen));
    EXPECT_FALSE(seen->end.started);
    EXPECT_NE(seen->end.error.find("Too many open files"), std::string::npos) << seen->end.error;
    EXPECT_TRUE(seen->chunks.empty());
}

// ---- standard input

TEST(Runner, LinesWrittenReachTheChildAtOnce)
{
    auto seen = start_shell("read line; echo \"got:$line\"; read next; echo \"then:$next\"", true);
    // Nothing has to be read yet: the line waits in the pipe until the shell gets to its `read`.
    ASSERT_TRUE(seen->process->write_line("hello"));
    // The second line is held back until the first is answered. The reply can come only if the
    // first line, newline included, reached the child while its input was still open.
    ASSERT_TRUE(run_main_loop_until([&] { return seen->output() == "got:hello\n"; }, 10000)) << seen->output();
    ASSERT_TRUE(seen->process->write_line("again"));
    ASSERT_TRUE(run_until_ended(*seen));
    EXPECT_EQ(seen->output(), "got:hello\nthen:again\n");
}

TEST(Runner, WritingToAChildThatHasGoneFailsWithoutSigpipe)
{
    // The default disposition: a SIGPIPE that got through would end the test.
    auto saved = signal(SIGPIPE, SIG_DFL);
    // The shell closes its own input and then says so; after "closed" no reader is left, while the
    // sleep keeps the child alive. The first two writes thus meet a broken pipe and not an ended
    // child, which the third write covers.
    auto seen = start_shell("exec 0<&-; echo closed; sleep 0.3", true);
    ASSERT_TRUE(run_main_loop_until([&] { return seen->output() == "closed\n"; }, 10000));
    EXPECT_FALSE(seen->process->write_line("nobody reads this"));
    EXPECT_FALSE(seen->process->write_line("nor this"));
    ASSERT_TRUE(run_until_ended(*seen));
    EXPECT_FALSE(seen->process->write_line("after the end"));
    // A writer that blocks SIGPIPE around its write can leave the signal pending, to strike once
    // it is unblocked. Checking the pending set shows that none was left over.
    sigset_t pending;
    sigpending(&pending);
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
    signal(SIGPIPE, saved);
}

TEST(Runner, WithoutStandardInputWritesFailAndClosingEndsTheInput)
{
    auto none = start_shell("sleep 0.1");
    EXPECT_FALSE(none->process->write_line("x"));
    ASSERT_TRUE(run_until_ended(*none));

    auto reader = start_shell("cat; echo eof", true);
    ASSERT_TRUE(reader->process->write_line("one"));
    // Closing must not lose what was written: cat still reads "one", then meets end of file and
    // lets the shell go on to its echo.
    reader->process->close_stdin();
    ASSERT_TRUE(run_until_ended(*reader));
    EXPECT_EQ(reader->output(), "one\neof\n");
}

TEST(Runner, ASecondChildDoesNotHoldTheFirstChildsInputOpen)
{
    // The first child ends only when its input reaches end of file; the
    // second, started later and still running, must not keep it open.
    auto reader = start_shell("cat >/dev/null; echo reader done", true);
    // The order matters. This child is started while the write end of the first one's input is
    // open here, and a copy of it inherited by the sleeper would keep cat waiting for 30 s.
    auto sleeper = start_shell("sleep 30");
    reader->process->close_stdin();
    EXPECT_TRUE(run_until_ended(*reader)) << "the first child's input was kept open";
    EXPECT_EQ(reader->output(), "reader done\n");
    sleeper->process->stop(std::chrono::milliseconds(0));
    EXPECT_TRUE(run_until_ended(*sleeper));
}

// ---- what the child gets of the program

TEST(Runner, ChildLeadsItsOwnProcessGroup)
{
    // The shell prints its background sleep's pid and then waits, so both processes are alive
    // while their groups are compared.
    auto seen = start_shell("sleep 1000 & echo $!; wait");
    ASSERT_TRUE(run_main_loop_until([&] { return seen->output().find('\n') != std::string::npos; }, 10000));
    int grandchild = std::stoi(seen->output());
    int pid = seen->process->pid();
    EXPECT_EQ(getpgid(pid), pid);
    EXPECT_EQ(getpgid(grandchild), pid);
    // The group must differ from the test's own, or a signal sent to the child's group would hit
    // this program as well.
    EXPECT_NE(getpgid(pid), getpgrp());

    seen->process->stop();
    ASSERT_TRUE(run_until_ended(*seen));
    EXPECT_EQ(seen->end.exit_code, -1);
    // The sleep would run for 1000 s by itself, so its being gone shows that the stop reached the
    // whole group and not just the shell.
    EXPECT_TRUE(run_main_loop_until([&] { return process_gone(grandchild); }, 10000));
}

TEST(Runner, ChildInheritsOnlyItsStandardStreams)
{
    // A descriptor without close-on-exec, as a careless library would leave.
    int leaky[2];
    ASSERT_EQ(pipe(leaky), 0);
    auto seen = start_shell("for f in /proc/$$/fd/*; do readlink $f; done");
    ASSERT_TRUE(run_until_ended(*seen));
    close(leaky[0]);
    close(leaky[1]);
    std::string held = seen->output();
    // One line for each of standard input, output and error. If both ends of the leaky pipe had
    // been inherited, the count would be 5.
    EXPECT_EQ(std::count(held.begin(), held.end(), '\n'), 3) << held;
    EXPECT_EQ(held.find("socket"), std::string::npos) << held;
}

TEST(Runner, LeavesNoDescriptorOpenOnceTheChildHasEnded)
{
    auto before = open_descriptors();
    {
        // The inner scopes destroy each Observed, and its process with it, before the descriptors
        // are counted. One child has an input pipe and the other has none, so both ways of
        // starting are covered.
        auto seen = start_shell("read line; echo $line", true);
        seen->process->write_line("x");
        ASSERT_TRUE(run_until_ended(*seen));
    }
    {
        auto seen = start_shell("echo no input wanted");
        ASSERT_TRUE(run_until_ended(*seen));
    }
    run_main_loop_until([] { return false; }, 50);
    EXPECT_EQ(open_descriptors(), before);
}

// ---- stopping

// A child that says "ready" once its SIGTERM handling is in place.
// The sleep waited for in the background: the group's SIGTERM kills it too,
// and the shell reports a foreground job killed so ("Terminated") when the
// signal reaches the sleep before the shell's trap runs.
// The stop reaches the whole group, the shell's sleep too; the shell may then
// report that job as "Terminated" on its standard error, which here shares
// the output, so the shell's own words are discarded.
const char* const exits_on_sigterm =
    "trap 'echo term; exit 7' TERM; exec 2>/dev/null; echo ready; while :; do sleep 0.05 & wait $!; done";
// The empty trap makes the shell ignore SIGTERM, and ignored signals stay ignored in the programs
// it runs, so its sleeps survive a signal to the group too.
const char* const ignores_sigterm = "trap '' TERM; echo ready; while :; do sleep 0.05; done";

// Runs the loop until `seen` has ended, and answers the longest stretch the
// loop was kept from a 20 ms timer meanwhile.
double longest_stall_until_ended(const Observed& seen)
{
    auto last = Clock::now();
    double longest = 0;
    // Each beat measures the time since the last one. A loop blocked for 300 ms delays the next
    // beat by about that much, which then becomes the longest stretch.
    auto beat = Glib::signal_timeout().connect(
        [&] {
            longest = std::max(longest, seconds_since(last));
            last = Clock::now();
            return true;
        },
        20);
    run_until_ended(seen, 15000);
    // The timer's function refers to local variables, so it must be disconnected before this
    // function returns.
    beat.disconnect();
    return longest;
}

TEST(Stop, AChildThatHonoursSigtermEndsWithItsOwnExitAndNoSigkill)
{
    auto seen = start_shell(exits_on_sigterm);
    // SIGTERM sent before the trap is set would kill the shell outright and give -1 where the test
    // wants the 7 from the trap.
    ASSERT_TRUE(run_main_loop_until([&] { return seen->output() == "ready\n"; }, 10000));
    bool stopped = false;
    seen->process->signal_stopped().connect([&] { stopped = true; });
    const auto asked = Clock::now();
    seen->process->stop();
    EXPECT_LT(seconds_since(asked), 0.1) << "stop() must not wait";
    EXPECT_TRUE(seen->process->stop_requested());
    const double stall = longest_stall_until_ended(*seen);
    ASSERT_TRUE(seen->ended());
    EXPECT_EQ(seen->end.exit_code, 7) << "killed instead of ending by itself";
    EXPECT_EQ(seen->output(), "ready\nterm\n");
    // Below the 2.9 s at which the next test first allows a SIGKILL, so an end this early did not
    // wait for the grace to run out.
    EXPECT_LT(std::chrono::duration<double>(seen->ended_at - asked).count(), 2.5);
    EXPECT_LT(stall, 0.5);
    EXPECT_TRUE(stopped);
}

TEST(Stop, AChildThatIgnoresSigtermIsKilledAfterTheGraceWithoutStallingTheLoop)
{
    auto seen = start_shell(ignores_sigterm);
    ASSERT_TRUE(run_main_loop_until([&] { return seen->output() == "ready\n"; }, 10000));
    // Counted, so that two stop requests leading to two announcements would be seen.
    int stopped = 0;
    seen->process->signal_stopped().connect([&] { ++stopped; });
    const auto asked = Clock::now();
    seen->process->stop();
    seen->process->stop();  // a second request changes nothing
    EXPECT_LT(seconds_since(asked), 0.1);
    const double stall = longest_stall_until_ended(*seen);
    ASSERT_TRUE(seen->ended());
    const double took = std::chrono::duration<double>(seen->ended_at - asked).count();
    EXPECT_EQ(seen->end.exit_code, -1);
    // From below this proves that the child was given its grace; the bound after it proves that
    // the kill did follow.
    EXPECT_GE(took, 2.9) << "SIGKILL came before the grace was over";
    EXPECT_LT(took, 4.5);
    EXPECT_LT(stall, 0.5);
    EXPECT_EQ(stopped, 1);
}

TEST(Stop, ChildrenNotStoppedAnnounceNoStopAndAReapedOneIsNotSignalled)
{
    auto seen = start_shell("exit 0");
    bool stopped = false;
    seen->process->signal_stopped().connect([&] { stopped = true; });
    ASSERT_TRUE(run_until_ended(*seen));
    EXPECT_FALSE(stopped);
    // The child has been reaped and its pid may already belong to another process, so a late
    // stop() must do nothing and record no request.
    seen->process->stop();
    EXPECT_FALSE(seen->process->stop_requested());
}

// Helpers the client leaves in its group, away from its output: the stop
// goes on reaching the group once the client itself has been reaped, until
// the group is empty, and the end is told only then.
struct HelperCase {
    const char* name;
    const char* helper;  // runs in the background, in the child's group
    bool let_go;         // the owner destroys the process instead of stop()
    double at_least;     // seconds from the stop to the helper's end
    double at_most;
};

class GroupStop : public ::testing::TestWithParam<HelperCase> {};

TEST_P(GroupStop, TheWholeGroupIsEndedBeforeTheEnd)
{
    const HelperCase& c = GetParam();
    auto seen = start_shell("sh -c '"s + c.helper + "' </dev/null >/dev/null 2>&1 & echo $!; wait");
    ASSERT_TRUE(run_main_loop_until([&] { return seen->output().find('\n') != std::string::npos; }, 10000));
    const int helper = std::stoi(seen->output());
    const int leader = seen->process->pid();
    // The helper is in place (its trap set) before the stop.
    ASSERT_TRUE(run_main_loop_until(
        [&] { return test_support::read_file("/proc/" + std::to_string(helper) + "/comm") == "sleep\n"; }, 10000));
    bool helper_gone_at_end = false;
    const auto asked = Clock::now();
    if (c.let_go) {
        seen->process.reset();
    } else {
        seen->process->signal_stopped().connect([&] { helper_gone_at_end = process_gone(helper); });
        seen->process->stop(std::chrono::milliseconds(500));
    }
    // The shell ends at once on SIGTERM; the helper may not.
    ASSERT_TRUE(run_main_loop_until([&] { return process_gone(leader); }, 2000));
    ASSERT_TRUE(run_main_loop_until([&] { return process_gone(helper); }, 8000)) << "the helper outlived the stop";
    const double took = seconds_since(asked);
    EXPECT_GE(took, c.at_least);
    EXPECT_LT(took, c.at_most);
    if (!c.let_go) {
        ASSERT_TRUE(run_until_ended(*seen));
        EXPECT_TRUE(helper_gone_at_end) << "the stop was over while the group still had a member";
        EXPECT_GE(std::chrono::duration<double>(seen->ended_at - asked).count(), c.at_least);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Helpers, GroupStop,
    ::testing::Values(HelperCase{"honours_sigterm", "exec sleep 1000", false, 0.0, 0.4},
                      HelperCase{"ignores_sigterm", "trap \"\" TERM; exec sleep 1000", false, 0.45, 2.0},
                      HelperCase{"ignores_sigterm_owner_lets_go", "trap \"\" TERM; exec sleep 1000", true, 2.9, 4.5}),
    [](const ::testing::TestParamInfo<HelperCase>& info) { return std::string(info.param.name); });

TEST(Stop, ANewStartCanWaitForThePendingStop)
{
    // What the supervisor does: the next client starts once the stopped one
    // has been reaped, and not before.
    auto first = start_shell(ignores_sigterm);
    ASSERT_TRUE(run_main_loop_until([&] { return first->output() == "ready\n"; }, 10000));
    const int first_pid = first->process->pid();
    std::shared_ptr<Observed> second;
    bool first_gone_at_second_start = false;
    // Connecting to the signal after this call is in time: stop() does not wait, and the stop is
    // announced later from the loop. The child ignores SIGTERM, so it is still there for the whole
    // 500 ms.
    first->process->stop(std::chrono::milliseconds(500));
    first->process->signal_stopped().connect([&] {
        // Looked at inside the handler, before the second child starts; checked after the loop, it
        // would be true even if the order had been wrong.
        first_gone_at_second_start = !first->process->running() && process_gone(first_pid);
        second = start_shell("echo second");
    });
    ASSERT_TRUE(run_main_loop_until([&] { return second && second->ended(); }, 10000));
    EXPECT_TRUE(first_gone_at_second_start);
    EXPECT_EQ(second->output(), "second\n");
}

// ---- the object's lifetime

TEST(Lifetime, DestroyingALiveChildStopsItAndCallsNothing)
{
    auto seen = start_shell(ignores_sigterm);
    ASSERT_TRUE(run_main_loop_until([&] { return seen->output() == "ready\n"; }, 10000));
    const int pid = seen->process->pid();
    // Only the process is let go. The Observed stays alive, so a callback that still came would be
    // recorded and found by the checks at the end.
    seen->process.reset();
    // Still stopped as by stop(): SIGTERM, then SIGKILL after the grace.
    EXPECT_TRUE(run_main_loop_until([&] { return process_gone(pid); }, 10000));
    // Reaped by the program, not left a zombie.
    EXPECT_TRUE(run_main_loop_until([&] { return kill(pid, 0) != 0; }, 5000));
    // Leaves time for a callback that comes after the reaping, before the counts are compared.
    run_main_loop_until([] { return false; }, 100);
    EXPECT_EQ(seen->ends, 0);
    EXPECT_EQ(seen->chunks, std::vector<std::string>{"ready\n"});
}

TEST(Lifetime, TheOwnerMayLetGoFromInsideItsCallbacks)
{
    auto seen = std::make_shared<Observed>();
    // These callbacks hold `seen` strongly, unlike those of start(), so the process and its record
    // own each other until a callback resets the handle. The process is then destroyed while its
    // own callback is running, which is the case under test.
    seen->process = ChildProcess::start(
        options_for({"sh", "-c", "echo one; sleep 0.2; echo two"}),
        [seen](const std::string& chunk) {
            seen->chunks.push_back(chunk);
            seen->process.reset();
        },
        [seen](const ChildEnd&) { ++seen->ends; });
    ASSERT_TRUE(run_main_loop_until([&] { return !seen->process; }, 10000));
    // Longer than the 0.2 s before the script's second echo, so "two" would have arrived by now if
    // the callbacks were still connected.
    run_main_loop_until([] { return false; }, 500);
    EXPECT_EQ(seen->chunks, std::vector<std::string>{"one\n"});
    EXPECT_EQ(seen->ends, 0);

    // And from the end: the process that reported it goes with it.
    auto ended = std::make_shared<Observed>();
    // An empty output callback is allowed: this owner cares about the end alone.
    ended->process = ChildProcess::start(options_for({"true"}), {}, [ended](const ChildEnd&) {
        ++ended->ends;
        ended->process.reset();
    });
    ASSERT_TRUE(run_main_loop_until([&] { return ended->ends == 1; }, 10000));
    EXPECT_FALSE(ended->process);
}

// ---- a paced reader (output_wait)

ChildOptions paced(const std::string& script, std::chrono::milliseconds wait)
{
    ChildOptions options = options_for({"sh", "-c", script});
    options.output_wait = wait;
    return options;
}

TEST(Pacing, ATrickleComesInPiecesAWaitApartAndWholeBeforeTheEnd)
{
    // Ten lines over about 0.2 s: the first at once, the rest after the wait.
    auto seen = start(paced("for i in 1 2 3 4 5 6 7 8 9 10; do echo line $i; sleep 0.02; done; exit 4", 1000ms));
    ASSERT_TRUE(run_until_ended(*seen));
    EXPECT_EQ(seen->output(), "line 1\nline 2\nline 3\nline 4\nline 5\nline 6\nline 7\nline 8\nline 9\nline 10\n");
    ASSERT_FALSE(seen->chunks.empty());
    EXPECT_EQ(seen->chunks.front(), "line 1\n");
    // The script lasts about 10 x 0.02 = 0.2 s, well within one wait of 1000 ms. Delivery line by
    // line would give around ten chunks; here the first line comes alone and the rest is gathered.
    EXPECT_LE(seen->chunks.size(), 3u);
    EXPECT_EQ(seen->end.exit_code, 4);
    EXPECT_FALSE(seen->output_after_end);
}

TEST(Pacing, AFloodIsHeldAtMostOneWaitAndNotOncePerPipeful)
{
    // 1 MB in 100-byte writes fills the 64 KiB pipe sixteen times over,
    // and a reader that outruns the writer finds it short now and then.
    const auto began = Clock::now();
    auto seen = start(paced("dd if=/dev/zero bs=100 count=10490 2>/dev/null", 1000ms));
    ASSERT_TRUE(run_until_ended(*seen, 30000));
    // 10490 x 100 = 1049000 bytes are about 16 pipefuls of 65536. Waiting 1000 ms for each would
    // take some 16 s, so 6 s tells the two behaviours apart.
    EXPECT_LT(seconds_since(began), 6.0) << seen->chunks.size() << " pieces";
    EXPECT_EQ(seen->output().size(), 1049000u);
    for (const auto& chunk : seen->chunks)
        EXPECT_LE(chunk.size(), 4096u);
}

TEST(Pacing, TheOwnerMayLetGoInsideItsCallbackOrDuringAWait)
{
    for (bool inside : {true, false}) {
        SCOPED_TRACE(inside ? "inside the callback" : "during the wait");
        auto seen = std::make_shared<Observed>();
        seen->process = ChildProcess::start(
            paced("echo one; sleep 0.3; echo two; sleep 0.3; echo three", 200ms),
            [seen, inside](const std::string& chunk) {
                seen->chunks.push_back(chunk);
                if (inside)
                    seen->process.reset();
            },
            [seen](const ChildEnd&) { ++seen->ends; });
        ASSERT_TRUE(run_main_loop_until([&] { return !seen->chunks.empty(); }, 10000));
        // For the second case this is the letting go itself: the first chunk has just been seen,
        // so the 200 ms wait is still running. For the first case the handle is already empty and
        // nothing happens.
        seen->process.reset();
        // The script has about 0.6 s of sleeping in it, so one second is enough for "two", "three"
        // and the end to show up if anything still listened.
        run_main_loop_until([] { return false; }, 1000);
        EXPECT_EQ(seen->chunks, std::vector<std::string>{"one\n"});
        EXPECT_EQ(seen->ends, 0);
    }
}

TEST(Lifetime, AFailedStartDestroyedBeforeItsIdleReportsNothing)
{
    bool called = false;
    {
        // The inner scope destroys the process before the loop turns even once, so the failure is
        // still waiting to be reported and has to be dropped along with its owner.
        auto process = ChildProcess::start(options_for({"nimbrel-no-such-program"}), {},
                                           [&called](const ChildEnd&) { called = true; });
    }
    run_main_loop_until([] { return false; }, 100);
    EXPECT_FALSE(called);
}

}  // namespace
