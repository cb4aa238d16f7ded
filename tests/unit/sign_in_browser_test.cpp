/*
 * Drives SignInBrowser with small shell scripts in place of the real sign-in program, and checks
 * which signals come out, in what order, and what becomes of the child process. A test writes its
 * script through StandIn, gives the script's path to SignInBrowser, connects an Owner before
 * start() so that no signal is missed, and turns the main loop until the expected signals are in.
 * Signals are kept as text in Owner::heard, so one vector comparison covers kind, content and
 * order. Scripts leave what they saw (process id, arguments, environment, input) as files in their
 * own directory. The search for the program is checked on bare directory trees, without starting
 * anything.
 */
#include "core/sign_in_browser.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

using test_support::run_main_loop_until;

namespace {

// Carries "code=", the text that the tests look for in the captured stderr to see that no answer
// was logged.
constexpr char redirect[] = "https://login.microsoftonline.com/common/oauth2/nativeclient?code=M.C1_secret-code&state=x";
// Has an error where the code would be. It still counts as a captured redirect, so reading the
// error out of it is left to whoever hears the signal.
constexpr char error_redirect[] =
    "https://login.microsoftonline.com/common/oauth2/nativeclient?error=access_denied&error_description=denied";
// Contains no "code=", so this address turning up in the log would not trip the check for leaked
// answers.
constexpr char authorize[] = "https://login.microsoftonline.com/common/oauth2/v2.0/authorize?client_id=x";

// A stand-in for nimbrel-signin: a shell script in a directory of its own,
// which it may also write its observations to ($DIR).
struct StandIn {
    explicit StandIn(const std::string& body)
    {
        // DIR is set ahead of the body so that the body can use it. The directory stands in single
        // quotes, which holds as long as its path has no single quote in it.
        test_support::write_file(path, "#!/bin/sh\nDIR='" + dir.path() + "'\n" + body + "\n");
        // The script is started by its path, so it needs the execute bit.
        chmod(path.c_str(), 0755);
    }
    std::string file(const std::string& name) const { return dir / name; }
    // The stand-in's process id, once it has written it to $DIR/pid.
    int pid() const
    {
        // Waits for pid.done and not for pid: the shell creates pid empty before echo fills it,
        // and std::stoi throws on an empty string.
        EXPECT_TRUE(run_main_loop_until([&] { return test_support::file_exists(file("pid.done")); }));
        return std::stoi(test_support::read_file(file("pid")));
    }

    // Must stay declared above path: members are initialised in declaration order, and path is
    // built from this directory.
    test_support::TempDir dir;
    const std::string path = dir / "nimbrel-signin";
};

// The marker is touched after the id is written, so once pid.done exists the pid file is complete.
// A body that later uses exec keeps the same id.
constexpr char record_pid[] = "echo $$ > \"$DIR/pid\"; touch \"$DIR/pid.done\"";

// What the owner heard, in order.
struct Owner {
    // The handlers write into this very object, so it must not be copied or moved while connected,
    // and the browser must not emit once it is gone.
    explicit Owner(SignInBrowser& browser)
    {
        browser.signal_redirect_captured().connect([this](const std::string& line) { heard.push_back("captured " + line); });
        browser.signal_exchange_started().connect([this](const std::string& at) { heard.push_back("exchanging " + at); });
        browser.signal_token_saved().connect([this] { heard.push_back("saved"); });
        browser.signal_exchange_failed().connect([this](const std::string& why) { heard.push_back("exchange failed " + why); });
        browser.signal_closed().connect([this] { heard.push_back("closed"); });
        browser.signal_failed().connect([this](const std::string& why) { heard.push_back("failed " + why); });
    }
    // Waits for `count` signals, then a moment more for a wrong further one.
    void wait(std::size_t count = 1)
    {
        EXPECT_TRUE(run_main_loop_until([&] { return heard.size() >= count; }, 10000));
        // The condition is never true, so the loop runs for the whole time given and the result is
        // of no interest.
        run_main_loop_until([] { return false; }, 200);
    }
    std::vector<std::string> heard;
};

// Signal 0 sends nothing and merely asks whether the process exists. A child that has ended but
// has not been waited for still exists, so this turns true only after it was reaped too. Checking
// for ESRCH keeps a refused permission from passing as gone.
bool process_gone(int pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// With no exchange request, the program prints the redirect itself. A full redirect line wins;
// without one the exit decides: status 1 is the user closing the window, 2 a window that could not
// be shown, 0 a missing answer, and death by a signal an unexpected end.
TEST(SignInBrowser, TellsHowTheWindowEnded)
{
    const std::string captured = std::string("captured ") + redirect;
    // The cut-off address stops at "?co" with no newline, so it has neither a code nor an error to
    // take. The foreign address does have a code, but on another host, and must count as no answer
    // at all.
    struct {
        const char* name;
        std::string script;
        std::string expected;
    } cases[] = {
        {"redirect", std::string("echo '") + redirect + "'; exit 0", captured},
        {"error redirect", std::string("echo '") + error_redirect + "'; exit 0",
         std::string("captured ") + error_redirect},
        {"white space around it", std::string("printf ' %s \\r\\n' '") + redirect + "'; exit 0", captured},
        // Heard as soon as the line is there, not only once the program has gone.
        {"redirect while still running", std::string("echo '") + redirect + "'; cat >/dev/null", captured},
        {"closed by the user", "exit 1", "closed"},
        {"could not show", "exit 2", "failed The sign-in window could not be shown (nimbrel-signin ended with status 2)."},
        {"no answer", "exit 0", "failed The sign-in window gave no answer."},
        {"cut-off answer", "printf 'https://login.microsoftonline.com/common/oauth2/nativeclient?co'; exit 0",
         "failed The sign-in window gave no answer."},
        {"killed", "kill -KILL $$", "failed The sign-in window ended unexpectedly."},
        {"not a redirect", "echo 'https://elsewhere.example/nativeclient?code=stolen-code'; exit 0",
         "failed The sign-in window gave no answer."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StandIn stand_in(c.script);
        SignInBrowser browser(stand_in.path);
        Owner owner(browser);
        // Begins before start() so that nothing logged on the way is missed. GoogleTest allows one
        // stderr capture at a time, so it has to be fetched again before the next case.
        testing::internal::CaptureStderr();
        browser.start(authorize);
        // Holds even if the script has already exited, because its end is noticed when the main
        // loop runs, which has not happened yet.
        EXPECT_TRUE(browser.is_open());
        owner.wait();
        const std::string logged = testing::internal::GetCapturedStderr();
        EXPECT_EQ(owner.heard, std::vector<std::string>{c.expected});
        // In the case that waits in cat the program is still running here: open means that an
        // answer is awaited, not that the process is alive.
        EXPECT_FALSE(browser.is_open());
        EXPECT_EQ(logged.find("code="), std::string::npos) << "an answer reached the log: " << logged;
        // Ends a stand-in that is still waiting.
        browser.close();
        EXPECT_EQ(owner.heard.size(), 1u) << "close() after the end said something more";
    }
}

// The last field, a directory for the token, is empty here. The first is the verifier, which a
// later test looks for in the program's environment.
const sign_in_conversation::ExchangeRequest exchange_request{
    "verifier-dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk", "d50ca740-c83f-4d1b-b616-12c519384f0c",
    "https://login.microsoftonline.com/common/oauth2/nativeclient", ""};
// The redirect address without its query, so reporting it gives no code away.
constexpr char address[] = "https://login.microsoftonline.com/common/oauth2/nativeclient";

// With an exchange request the program redeems the code itself and reports in answer lines: an
// optional start, then saved or failed. What the exit status means shifts with it, since status 1
// reads as closed only before the exchange has begun.
TEST(SignInBrowser, HearsHowTheProgramsOwnExchangeWent)
{
    using sign_in_conversation::Answer;
    // Built with answer_line() so that the scripts speak the real format. The line brings its own
    // newline, which is why the printf calls below add none.
    const std::string exchanging = sign_in_conversation::answer_line({Answer::Kind::exchanging, address});
    const std::string saved = sign_in_conversation::answer_line({Answer::Kind::token_saved, {}});
    // Has line breaks and quotes of its own, to show that a server's reply reaches the owner
    // unchanged although it travels as one line.
    const std::string message = "Token exchange failed (HTTP 400).\n\nServer response:\n{\"error\":\"invalid_grant\"}";
    const std::string failed = sign_in_conversation::answer_line({Answer::Kind::exchange_failed, message});
    // The stand-in writes the lines given (printf's %b keeps them as they are).
    auto says = [](const std::vector<std::string>& lines, const std::string& then) {
        // The line is an argument to %s, so its backslash escapes reach the output untouched; it
        // must not contain a single quote. The short sleep lets the lines arrive in separate
        // reads, unlike the cases that print both at once.
        std::string script;
        for (const auto& line : lines)
            script += "printf '%s' '" + line + "'; sleep 0.1; ";
        return script + then;
    };
    const std::string started = std::string("exchanging ") + address;
    struct {
        const char* name;
        std::string script;
        std::vector<std::string> expected;
    } cases[] = {
        {"saved", says({exchanging, saved}, "exit 0"), {started, "saved"}},
        {"failed", says({exchanging, failed}, "exit 0"), {started, "exchange failed " + message}},
        {"both lines at once", "printf '%s%s' '" + exchanging + "' '" + saved + "'; exit 0", {started, "saved"}},
        // Both in one read, and no end of the output to judge the second by.
        {"both lines at once, the program still running",
         "printf '%s%s' '" + exchanging + "' '" + saved + "'; cat >/dev/null", {started, "saved"}},
        {"saved, the program still running", says({exchanging, saved}, "cat >/dev/null"), {started, "saved"}},
        {"failed without a code to exchange", says({failed}, "exit 0"), {"exchange failed " + message}},
        {"no end after the start", says({exchanging}, "exit 0"),
         {started, "failed The sign-in window gave no answer."}},
        {"killed during the exchange", says({exchanging}, "kill -KILL $$"),
         {started, "failed The sign-in window ended unexpectedly."}},
        // No window is left to close once the exchange has begun.
        {"status 1 during the exchange", says({exchanging}, "exit 1"),
         {started, "failed The sign-in window could not be shown (nimbrel-signin ended with status 1)."}},
        {"closed before the redirect", "exit 1", {"closed"}},
        // A bare redirect would carry the code out: only an answer is taken.
        {"a redirect instead", std::string("echo '") + redirect + "'; exit 0",
         {"failed The sign-in window gave no answer."}},
        {"started twice", says({exchanging, exchanging}, "exit 0"),
         {started, "failed The sign-in window gave no answer."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Reads the request before answering, so the request file is complete by the time a signal
        // is heard. IFS= and -r keep blanks and backslashes, which lets the file be compared byte
        // for byte with request_line().
        StandIn stand_in("IFS= read -r line; printf '%s\\n' \"$line\" > \"$DIR/request\"; " + c.script);
        SignInBrowser browser(stand_in.path);
        Owner owner(browser);
        testing::internal::CaptureStderr();
        browser.start(authorize, exchange_request);
        owner.wait(c.expected.size());
        const std::string logged = testing::internal::GetCapturedStderr();
        EXPECT_EQ(owner.heard, c.expected);
        EXPECT_FALSE(browser.is_open());
        EXPECT_EQ(logged.find("code="), std::string::npos) << "an answer reached the log: " << logged;
        EXPECT_EQ(test_support::read_file(stand_in.file("request")), sign_in_conversation::request_line(exchange_request));
        browser.close();
        EXPECT_EQ(owner.heard.size(), c.expected.size()) << "close() after the end said something more";
    }
}

// Whatever the program needs for the exchange is secret, so it must show up neither in the
// arguments nor in the environment. The script ends in sleep, which does not read its input:
// closing the pipe alone would not end it, so close() has to do more.
TEST(SignInBrowser, TheExchangeGoesOverTheInputPipeAloneAndCloseEndsIt)
{
    // Other users can read a process's arguments; its environment is
    // inherited by whatever it starts.
    StandIn stand_in(std::string(record_pid) +
                     "; printf '%s\\n' \"$@\" > \"$DIR/args\"; env > \"$DIR/env\"; IFS= read -r line; "
                     "printf 'exchanging\\thttps://login.microsoftonline.com/common/oauth2/nativeclient\\n'; "
                     "exec sleep 30");
    SignInBrowser browser(stand_in.path);
    Owner owner(browser);
    browser.start(authorize, exchange_request);
    const int pid = stand_in.pid();
    // The script writes args and env before it prints its exchanging line, so hearing that line
    // means both files are ready to read.
    owner.wait();
    ASSERT_EQ(owner.heard, std::vector<std::string>{std::string("exchanging ") + address});
    EXPECT_TRUE(browser.is_open()) << "the exchange is under way";
    EXPECT_EQ(test_support::read_file(stand_in.file("args")), std::string(authorize) + "\n");
    EXPECT_EQ(test_support::read_file(stand_in.file("env")).find(exchange_request.code_verifier), std::string::npos);
    browser.close();
    EXPECT_EQ(owner.heard.back(), "closed");
    EXPECT_TRUE(run_main_loop_until([&] { return process_gone(pid); }, 10000)) << "left running or unreaped";
}

TEST(SignInBrowser, HandsTheAddressOverAsOneArgumentWithoutAShell)
{
    // The argument count comes first, so an address split at its blank would show as a number
    // other than 1.
    StandIn stand_in("printf '%s\\n' \"$#\" \"$@\" > \"$DIR/args\"; exit 1");
    // Mixes both forms of command substitution with quotes, a semicolon, a pipe, a blank and a
    // backslash. If a shell were to interpret it, touch would create the file "ran".
    const std::string url = std::string(authorize) + "&a=$(touch " + stand_in.file("ran") + ")`touch " +
                            stand_in.file("ran") + "`;'\" x|y\\z";
    SignInBrowser browser(stand_in.path);
    Owner owner(browser);
    browser.start(url);
    owner.wait();
    EXPECT_EQ(test_support::read_file(stand_in.file("args")), "1\n" + url + "\n");
    EXPECT_FALSE(test_support::file_exists(stand_in.file("ran")));
}

TEST(SignInBrowser, ProgramHoldsNoDescriptorButItsStreamsAndItsInputIsAPipe)
{
    // A second window started while the first one's pipes are open: neither
    // may reach the other (nor anything else the program starts).
    StandIn first(std::string(record_pid) + "; cat >/dev/null; exit 1");
    // Here /proc/self is ls, which inherits whatever the shell was given, so a pipe leaked from
    // the first window would add a number to the list. The pipe checks are separate commands
    // because the output of ls goes to a file.
    StandIn second("ls /proc/self/fd > \"$DIR/fds\"; [ -p /dev/stdin ] && [ -p /proc/self/fd/1 ] && "
                   "touch \"$DIR/pipes\"; exit 1");
    SignInBrowser one(first.path);
    SignInBrowser two(second.path);
    Owner heard_one(one);
    Owner heard_two(two);
    one.start(authorize);
    // Called for its wait alone: the first program has to be running, with its pipes open, before
    // the second one starts.
    first.pid();
    two.start(authorize);
    heard_two.wait();
    // ls itself holds 0, 1, 2 and the directory it lists.
    EXPECT_EQ(test_support::read_file(second.file("fds")), "0\n1\n2\n3\n");
    EXPECT_TRUE(test_support::file_exists(second.file("pipes")));
    // The first script would exit with status 1 as soon as its input closed, so silence shows that
    // the second window's end left it alone.
    EXPECT_TRUE(heard_one.heard.empty());
}

TEST(SignInBrowser, CloseReportsAtOnceAndEndsTheProgram)
{
    // cat returns once the input is closed, but the sleep after it keeps the program alive, so
    // closing the pipe is not enough to end it.
    StandIn stand_in(std::string(record_pid) + "; cat >/dev/null; sleep 30");
    SignInBrowser browser(stand_in.path);
    Owner owner(browser);
    browser.start(authorize);
    const int pid = stand_in.pid();
    browser.close();
    // The main loop has not run since close(), so the signal can only have come from inside that
    // call.
    EXPECT_EQ(owner.heard, std::vector<std::string>{"closed"}) << "heard before close() returned";
    EXPECT_FALSE(browser.is_open());
    EXPECT_TRUE(run_main_loop_until([&] { return process_gone(pid); }, 10000)) << "left running or unreaped";
    browser.close();
    EXPECT_EQ(owner.heard, std::vector<std::string>{"closed"});
}

// A second start asks the window forward with a signal; the program starts
// with it ignored, so one that comes before the window (and its handler) is
// ready cannot end the sign-in.
TEST(SignInBrowser, AskingTheWindowForwardNeverEndsTheProgram)
{
    // The script sets no trap, like a program whose window is not ready yet. It survives because
    // an ignored signal stays ignored across exec.
    StandIn stand_in(std::string(record_pid) + "; cat >/dev/null");
    SignInBrowser browser(stand_in.path);
    Owner owner(browser);
    browser.start(authorize);
    const int pid = stand_in.pid();
    browser.bring_forward();
    run_main_loop_until([] { return false; }, 300);
    EXPECT_TRUE(browser.is_open());
    EXPECT_FALSE(process_gone(pid));
    // The message is evaluated only if the check fails, so front() is not called on an empty
    // vector.
    EXPECT_TRUE(owner.heard.empty()) << owner.heard.front();
    browser.close();
}

TEST(SignInBrowser, CloseAfterTheRedirectSaysNothingMore)
{
    // Once its input closes the script exits with status 1, which would otherwise read as closed
    // by the user. After a captured redirect neither that status nor close() itself may add a
    // signal.
    StandIn stand_in(std::string("echo '") + redirect + "'; cat >/dev/null; exit 1");
    SignInBrowser browser(stand_in.path);
    Owner owner(browser);
    browser.start(authorize);
    owner.wait();
    browser.close();
    run_main_loop_until([] { return false; }, 300);
    EXPECT_EQ(owner.heard, std::vector<std::string>{std::string("captured ") + redirect});
}

TEST(SignInBrowser, EndsItsProgramQuietlyWhenGoneOrStartedAgain)
{
    struct {
        const char* name;
        bool start_again;
    } cases[] = {{"destroyed", false}, {"started again", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StandIn stand_in(std::string(record_pid) + "; cat >/dev/null; sleep 30");
        StandIn next("exit 1");
        // Held by pointer so that the browser can be destroyed while the Owner is still there to
        // hear a wrong signal.
        auto browser = std::make_unique<SignInBrowser>(stand_in.path);
        Owner owner(*browser);
        browser->start(authorize);
        // Read before the second start, which runs the same script and writes a new id over this
        // one.
        const int pid = stand_in.pid();
        if (c.start_again)
            browser->start(authorize);
        else
            browser.reset();
        EXPECT_TRUE(run_main_loop_until([&] { return process_gone(pid); }, 10000)) << "left running or unreaped";
        if (c.start_again) {
            // The second start runs the same stand-in, which waits again: only
            // its own end may be heard.
            EXPECT_TRUE(owner.heard.empty());
            // A single "closed" belongs to the second run; the first one was replaced without a
            // word.
            browser->close();
            EXPECT_EQ(owner.heard, std::vector<std::string>{"closed"});
        } else {
            EXPECT_TRUE(owner.heard.empty());
        }
    }
}

// The failure must not be emitted inside start(), so a caller is not called back before start()
// has returned.
TEST(SignInBrowser, MissingProgramIsAFailureHeardFromTheMainLoop)
{
    SignInBrowser browser("/nonexistent/nimbrel-signin");
    Owner owner(browser);
    testing::internal::CaptureStderr();
    browser.start(authorize);
    EXPECT_TRUE(owner.heard.empty()) << "heard inside start()";
    owner.wait();
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(owner.heard.size(), 1u);
    // rfind() from position 0 tests for a prefix. The reason after it comes from the system and
    // may differ, so it is not compared.
    EXPECT_EQ(owner.heard[0].rfind("failed Could not start /nonexistent/nimbrel-signin: ", 0), 0u) << owner.heard[0];
    EXPECT_FALSE(browser.is_open());
}

// The search starts from the running program's own path: first the libexec directory next to its
// bin, then bin itself, passing over a file that is not executable. If neither fits, the installed
// path is returned all the same.
TEST(SignInBrowser, FindsTheProgramInstalledOrBesideTheRunningOne)
{
    struct {
        const char* name;
        std::vector<std::string> files;
        std::string expected;
    } cases[] = {
        {"installed", {"usr/bin/nimbrel", "usr/libexec/nimbrel/nimbrel-signin"}, "usr/libexec/nimbrel/nimbrel-signin"},
        {"build tree", {"usr/bin/nimbrel", "usr/bin/nimbrel-signin"}, "usr/bin/nimbrel-signin"},
        {"both", {"usr/bin/nimbrel", "usr/bin/nimbrel-signin", "usr/libexec/nimbrel/nimbrel-signin"},
         "usr/libexec/nimbrel/nimbrel-signin"},
        {"neither", {"usr/bin/nimbrel"}, "usr/libexec/nimbrel/nimbrel-signin"},
        {"not executable", {"usr/bin/nimbrel", "usr/libexec/nimbrel/nimbrel-signin:plain", "usr/bin/nimbrel-signin"},
         "usr/bin/nimbrel-signin"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::TempDir root;
        for (std::string file : c.files) {
            // The ":plain" ending marks a file to be made without the execute bit and is cut off
            // before the file is written. The size check keeps size() - 6 from wrapping round for
            // short names.
            const bool plain = file.size() > 6 && file.compare(file.size() - 6, 6, ":plain") == 0;
            if (plain)
                file.resize(file.size() - 6);
            const std::string path = root / file;
            test_support::make_directories(path.substr(0, path.rfind('/')));
            test_support::write_file(path, "#!/bin/sh\n");
            chmod(path.c_str(), plain ? 0644 : 0755);
        }
        EXPECT_EQ(SignInBrowser::find_program(root / "usr/bin/nimbrel"), root / c.expected);
    }
}

}  // namespace
