/*
 * Runs real child processes through run_command_async and checks the CommandResult: whether the
 * program started, its exit status, its output and its error text. A local helper makes the call
 * blocking by running the main loop until the callback has fired. The last two tests call
 * run_command_async directly, to check when and on which thread the callback runs.
 */
#include "core/run_command.h"

#include <glibmm/main.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <thread>
#include <vector>

#include "support/test_support.h"

namespace {

// Waits on the main loop for the run's result.
CommandResult run_command(const std::string& program, const std::vector<std::string>& arguments)
{
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    bool done = false;
    CommandResult seen;
    run_command_async(argv, [&](const CommandResult& result) {
        seen = result;
        done = true;
    });
    // The result arrives only while the main loop runs; without this wait, seen would be returned
    // as it was first made.
    EXPECT_TRUE(test_support::run_main_loop_until([&] { return done; }, 20000));
    return seen;
}

// A small program that prints each argument on a line of its own, between
// brackets, and writes to standard error as well.
std::string write_echo_script(const test_support::TempDir& dir)
{
    std::string path = dir / "echo-args";
    // The read line prints something only if standard input delivers a line, and status 3 cannot
    // be mistaken for an ordinary success.
    test_support::write_file(path, "#!/bin/sh\n"
                                   "echo noise >&2\n"
                                   "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done\n"
                                   "read line && echo \"stdin:$line\"\n"
                                   "exit 3\n");
    ::chmod(path.c_str(), 0755);
    return path;
}

TEST(RunCommand, EveryArgumentArrivesWholeAndNoShellSeesIt)
{
    test_support::TempDir dir;
    std::string marker = dir / "ran";
    // A shell would split, expand or cut these: the marker file would appear if either touch ran,
    // and the text after # would be lost. The empty string must still arrive, as a line with empty
    // brackets.
    std::vector<std::string> arguments = {"My Docs", "it's \"quoted\"", "$HOME", "a; touch " + marker,
                                          "`touch " + marker + "`", "50% #1, 2", "line\nbreak", ""};
    CommandResult result = run_command(write_echo_script(dir), arguments);
    ASSERT_TRUE(result.started);
    EXPECT_EQ(result.exit_status, 3);
    std::string expected;
    for (const auto& a : arguments)
        expected += "[" + a + "]\n";
    // Standard error is discarded and standard input is empty.
    EXPECT_EQ(result.output, expected);
    EXPECT_FALSE(test_support::file_exists(marker));
}

TEST(RunCommand, ProgramFoundOnPath)
{
    CommandResult result = run_command("sh", {"-c", "echo found"});
    EXPECT_TRUE(result.started);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.output, "found\n");
}

TEST(RunCommand, MissingProgramIsNotStartedAndSaysWhy)
{
    test_support::TempDir dir;
    // One name is a full path and the other has to be looked up on PATH, so both ways of not
    // finding a program are tried.
    for (const std::string& program : {dir / "missing", std::string("nimbrel-no-such-program")}) {
        CommandResult result = run_command(program, {});
        EXPECT_FALSE(result.started) << program;
        EXPECT_EQ(result.output, "");
        EXPECT_NE(result.error.find(program), std::string::npos) << result.error;
    }
    // Written without the chmod that the echo script gets: the file exists but cannot be executed.
    std::string not_executable = dir / "plain";
    test_support::write_file(not_executable, "#!/bin/sh\necho hi\n");
    EXPECT_FALSE(run_command(not_executable, {}).started);
}

TEST(RunCommand, SignalledProgramReportsMinusOneAndIsReaped)
{
    // $$ is the shell's own process id, so it ends by a signal and has no exit status to give. The
    // waitpid() below returns -1 when there is no child at all; an unfinished child would give 0.
    CommandResult result = run_command("sh", {"-c", "echo before; kill -TERM $$"});
    EXPECT_TRUE(result.started);
    EXPECT_EQ(result.exit_status, -1);
    EXPECT_EQ(result.output, "before\n");
    // No child is left for anyone to reap.
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
}

TEST(RunCommand, LargeOutputIsReadWhole)
{
    // This is more than a Linux pipe holds by default (65536 bytes), so the program can finish
    // only if its output is read while it runs.
    CommandResult result = run_command("sh", {"-c", "head -c 300000 /dev/zero | tr '\\0' x"});
    EXPECT_EQ(result.output.size(), 300000u);
}

TEST(RunCommand, OutputEndsWhenTheProgramClosesItEvenIfAGrandchildLingers)
{
    // The grandchild keeps nothing of ours open: it gets its own streams.
    CommandResult result = run_command("sh", {"-c", "echo done; sleep 5 </dev/null >/dev/null 2>&1 &"});
    EXPECT_EQ(result.output, "done\n");
    EXPECT_EQ(result.exit_status, 0);
}

TEST(RunCommandAsync, ResultArrivesOnTheMainLoop)
{
    bool done = false;
    CommandResult seen;
    std::thread::id where;
    // After the -c script the next argument becomes $0, so the second "sh" fills that place and "a
    // b" is $1.
    run_command_async({"sh", "-c", "echo \"$1\"; exit 7", "sh", "a b"}, [&](const CommandResult& r) {
        seen = r;
        where = std::this_thread::get_id();
        done = true;
    });
    ASSERT_TRUE(test_support::run_main_loop_until([&] { return done; }, 20000));
    EXPECT_EQ(where, std::this_thread::get_id());
    EXPECT_EQ(seen.exit_status, 7);
    EXPECT_EQ(seen.output, "a b\n");
}

TEST(RunCommandAsync, MissingProgramStillReports)
{
    bool done = false;
    CommandResult seen;
    // Starts as true so that the last check passes only if the callback has really replaced it.
    seen.started = true;
    run_command_async({"nimbrel-no-such-program"}, [&](const CommandResult& r) {
        seen = r;
        done = true;
    });
    // Never from inside the call: the caller may not be ready for it.
    EXPECT_FALSE(done);
    ASSERT_TRUE(test_support::run_main_loop_until([&] { return done; }, 20000));
    EXPECT_FALSE(seen.started);
}

}  // namespace
