/*
 * Checks how command lines for the onedrive client are put together and how its runs behave.
 * Printed text becomes a version, the version decides the options, and a Client object adds the
 * executable and the stream choices to make a complete start. The early tests compare argument
 * lists only, apart from one that needs a real client and is skipped without it. The ClientRuns
 * tests start a shell script instead and wait for its callbacks in the main loop. They share the
 * process environment, so RECORD has to be set before a run and is removed afterwards.
 */
#include "core/client.h"
#include "core/run_command.h"

#include "support/test_support.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using test_support::run_main_loop_until;
using test_support::TempDir;

namespace {

using Strings = std::vector<std::string>;

// The options change at 2.5, so these two stand on either side of that border. A version that
// could not be read is nullopt, and the tables below expect it to be handled like a new client.
const Client::Version v2_4 = std::vector<int>{2, 4, 23};
const Client::Version v2_5 = std::vector<int>{2, 5, 0};
const Client::Version unknown = std::nullopt;

// ---- what differs between versions

TEST(ClientVersion, IsReadFromWhatTheClientPrints)
{
    struct Case {
        const char* output;
        Client::Version expected;
    };
    // A package suffix such as "-1" is dropped, a missing third part counts as 0 ("v3.0" gives 3,
    // 0, 0), and lines ahead of the version line are passed over. A "v" with no number after it
    // gives nullopt, not zeros.
    const Case cases[] = {
        {"onedrive v2.5.11\n", std::vector<int>{2, 5, 11}},
        {"onedrive v2.4.23-1", std::vector<int>{2, 4, 23}},
        {"onedrive v3.0\n", std::vector<int>{3, 0, 0}},
        {"WARNING: no GUI notifications\nonedrive v2.5.4-1\n", std::vector<int>{2, 5, 4}},
        {"", std::nullopt},
        {"garbage v\n", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Client::parse_version(c.output), c.expected) << c.output;
}

TEST(ClientVersion, ChoosesTheSingleDirectorySyncOption)
{
    struct Case {
        const char* version_output;
        const char* expected_option;
    };
    // 2.5.0 is the lowest version here that gets --sync. 1.9.9 shows that the major number counts
    // first: its 9 is above the 5 of 2.5, yet it is the older client. Output without a version
    // gets the new option.
    const Case cases[] = {
        {"onedrive v2.5.11\n", "--sync"},     {"onedrive v2.5.0\n", "--sync"}, {"onedrive v2.4.23-1\n", "--synchronize"},
        {"onedrive v1.9.9\n", "--synchronize"}, {"onedrive v3.0\n", "--sync"},   {"", "--sync"},
        {"garbage\n", "--sync"},
    };
    for (const auto& c : cases) {
        // The blank, the semicolon and the dollar sign must come back untouched in one element.
        // The list is an argv, so quoting at this point would become part of the folder name.
        auto arguments = Client::force_sync_arguments(Client::parse_version(c.version_output), "My; $Docs");
        EXPECT_EQ(arguments, (Strings{c.expected_option, "--single-directory", "My; $Docs"})) << c.version_output;
    }
}

// A name starting with "-" would read as an option of its own to a parser
// that does not take the next argument whatever it is: it goes in the
// option's own argument.
TEST(ClientVersion, ANameStartingWithADashIsTheOptionsValue)
{
    struct Case {
        const char* relative;
        Strings expected;
    };
    // Only the first character of the path matters: "-x/sub" is joined to its option, while "x-"
    // and "=x" stay arguments of their own.
    const Case cases[] = {
        {"-x", {"--sync", "--single-directory=-x"}},
        {"--", {"--sync", "--single-directory=--"}},
        {"--verbose", {"--sync", "--single-directory=--verbose"}},
        {"-x/sub", {"--sync", "--single-directory=-x/sub"}},
        {"x-", {"--sync", "--single-directory", "x-"}},
        {"=x", {"--sync", "--single-directory", "=x"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Client::force_sync_arguments(Client::parse_version("onedrive v2.5.4\n"), c.relative), c.expected)
            << c.relative;
}

// Both real parsers take the form (they cannot sync offline, but they read
// their options first): a missing value is refused, the "=" form is not.
TEST(ClientVersion, TheRealClientsReadTheDashedNameAsTheValue)
{
    const auto clients = test_support::real_clients();
    if (clients.empty())
        GTEST_SKIP() << "no real client at hand";
    for (const auto& client : clients) {
        test_support::TempHome home;
        test_support::make_directories(home / ".config/onedrive");
        auto run = [&](Strings argv) {
            // The shell is there only to fold standard error into the output. The word "sh" fills
            // $0, so "$@" starts with the client's path, and exec makes the exit status the
            // client's own. With --display-config the client prints its settings, so no sync is
            // needed to see how the options were read.
            argv.insert(argv.begin(), {"/bin/sh", "-c", "exec \"$@\" 2>&1", "sh", client, "--display-config"});
            bool done = false;
            CommandResult result;
            run_command_async(argv, [&](const CommandResult& r) {
                result = r;
                done = true;
            });
            EXPECT_TRUE(run_main_loop_until([&] { return done; }, 30000));
            return result;
        };
        // The counter-check: with nothing after it the option must be refused, which shows that
        // these parsers do insist on a value.
        CommandResult missing = run({"--single-directory"});
        EXPECT_EQ(missing.exit_status, 1) << client;
        EXPECT_NE(missing.output.find("Missing value for argument --single-directory"), std::string::npos)
            << client << "\n" << missing.output;
        for (const char* name : {"-x", "--", "--verbose"}) {
            Strings arguments = Client::force_sync_arguments(Client::parse_version("onedrive v2.5.4\n"), name);
            // Element 0 is the sync option and is left out, so for "-x" only
            // "--single-directory=-x" is passed on.
            CommandResult taken = run({arguments.begin() + 1, arguments.end()});
            EXPECT_EQ(taken.exit_status, 0) << client << " " << name << "\n" << taken.output;
            EXPECT_EQ(taken.output.find("Unrecognized option"), std::string::npos) << client << " " << name;
        }
    }
}

TEST(ClientVersion, DecidesTheLoginArguments)
{
    struct Case {
        const char* name;
        Client::Version version;
        bool reauth;
        Strings expected;
    };
    // A wanted reauth decides alone, whatever the version. Without it, only a version known to be
    // older than 2.5 falls back to --reauth; an unknown one tries the quota, and
    // rejects_display_quota can recognise a refusal from the output.
    const Case cases[] = {
        {"unknown asks the quota", unknown, false, {"--display-quota", "--verbose"}},
        {"2.5 asks the quota", v2_5, false, {"--display-quota", "--verbose"}},
        {"2.4 has no quota option", v2_4, false, {"--reauth", "--verbose"}},
        {"reauth, unknown", unknown, true, {"--reauth", "--verbose"}},
        {"reauth, 2.5", v2_5, true, {"--reauth", "--verbose"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Client::login_arguments(c.version, c.reauth), c.expected) << c.name;
    EXPECT_TRUE(Client::knows_display_quota(unknown));
    EXPECT_TRUE(Client::knows_display_quota(v2_5));
    EXPECT_FALSE(Client::knows_display_quota(v2_4));
}

TEST(ClientVersion, AnOldClientRefusingDisplayQuotaIsToldApart)
{
    // The refusal has to name --display-quota itself. The same message about another option must
    // not be mistaken for it.
    EXPECT_TRUE(Client::rejects_display_quota("Unrecognized option --display-quota\nTry 'onedrive -h' for more\n"));
    EXPECT_FALSE(Client::rejects_display_quota("Unrecognized option --synchronize\n"));
    EXPECT_FALSE(Client::rejects_display_quota(""));
}

TEST(ClientArguments, MonitorAndReports)
{
    EXPECT_EQ(Client::monitor_arguments("/home/ann/One Drive", false), (Strings{"--monitor", "--syncdir", "/home/ann/One Drive"}));
    // Here a folder with a leading dash stays a separate argument, unlike the name given to
    // --single-directory. The flag adds both resync options together.
    EXPECT_EQ(Client::monitor_arguments("-rf", true),
              (Strings{"--monitor", "--syncdir", "-rf", "--resync", "--resync-auth"}));
    EXPECT_EQ(Client::report_arguments(Client::Report::SyncStatus), Strings{"--display-sync-status"});
    EXPECT_EQ(Client::report_arguments(Client::Report::Config), Strings{"--display-config"});
}

TEST(ClientArguments, CompleteStartsCarryTheExecutableAndTheirStreams)
{
    Client client("/opt/my dir/onedrive-cli");
    ChildOptions monitor = client.monitor_options("/home/ann/OneDrive", false);
    // stdbuf -oL makes the client flush after each line. C stdio otherwise collects output in
    // blocks when it does not go to a terminal, and monitor messages would arrive late.
    EXPECT_EQ(monitor.argv, (Strings{"stdbuf", "-oL", "/opt/my dir/onedrive-cli", "--monitor", "--syncdir",
                                     "/home/ann/OneDrive"}));
    EXPECT_EQ(monitor.error_stream, ChildOptions::ErrorStream::joined);
    EXPECT_FALSE(monitor.keep_stdin);
    EXPECT_TRUE(monitor.unset_env.empty());

    ChildOptions login = client.login_options(false);
    EXPECT_EQ(login.argv, (Strings{"/opt/my dir/onedrive-cli", "--display-quota", "--verbose"}));
    // The login needs an answer written to it while it runs, so its input stays open; the monitor
    // gets none.
    EXPECT_TRUE(login.keep_stdin);
    EXPECT_EQ(login.error_stream, ChildOptions::ErrorStream::joined);
    EXPECT_EQ(login.unset_env, (Strings{"DISPLAY", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE"}));

    EXPECT_EQ(client.report_argv(Client::Report::Config), (Strings{"/opt/my dir/onedrive-cli", "--display-config"}));
    // This client has not been asked for its version, so the choice for an unknown one, --sync,
    // applies.
    EXPECT_EQ(client.force_sync_argv("Docs"), (Strings{"/opt/my dir/onedrive-cli", "--sync", "--single-directory", "Docs"}));
}

TEST(ClientArguments, DescribeQuotesOnlyWhatAShellWouldSplit)
{
    // Inside single quotes an apostrophe cannot be escaped, so the quote is closed, an escaped
    // apostrophe added and the quote opened again: it's becomes 'it'\''s'.
    EXPECT_EQ(Client::describe({"stdbuf", "-oL", "/usr/bin/onedrive", "--monitor", "--syncdir", "/home/ann/it's here"}),
              "stdbuf -oL /usr/bin/onedrive --monitor --syncdir '/home/ann/it'\\''s here'");
    // Without the quotes an empty argument would disappear from the printed line.
    EXPECT_EQ(Client::describe({"a", ""}), "a ''");
}

// ---- real runs through a stand-in

// A stand-in that logs each run's arguments to $RECORD and answers --version.
std::string make_client(const TempDir& dir, const std::string& version_line)
{
    std::string path = dir / "onedrive-cli";
    // The sleep keeps the version question open long enough for a second request to arrive
    // meanwhile. ${DISPLAY-unset}, without a colon, prints "unset" only for a variable that is
    // missing, not for an empty one. The version line is put between single quotes, so it must not
    // contain an apostrophe.
    test_support::write_file(path, "#!/bin/sh\n"
                                   "echo \"$*\" >> \"$RECORD\"\n"
                                   "[ \"$1\" = --version ] && { sleep 0.2; echo '" +
                                       version_line +
                                       "'; exit 0; }\n"
                                   "echo \"DISPLAY=${DISPLAY-unset} WAYLAND_DISPLAY=${WAYLAND_DISPLAY-unset}"
                                   " XDG_SESSION_TYPE=${XDG_SESSION_TYPE-unset}\"\n"
                                   "[ \"$1\" = --display-quota ] && { read line; echo \"got:$line\"; }\n"
                                   "exit 0\n");
    chmod(path.c_str(), 0755);
    return path;
}

TEST(ClientRuns, TheVersionIsAskedOnceAndDecidesTheForceSyncOption)
{
    TempDir dir;
    setenv("RECORD", (dir / "record").c_str(), 1);
    Client client(make_client(dir, "onedrive v2.4.23-1"));
    EXPECT_FALSE(client.version_known());
    // Only runs that started and exited with 0 are counted here, so a failed one leaves the count
    // below 2 and the wait runs into its time limit.
    int done = 0;
    // Two requests while the version is still being asked: one question.
    client.run_force_sync("Docs", [&](const CommandResult& r) { done += r.started && r.exit_status == 0; });
    client.run_force_sync("My Docs", [&](const CommandResult& r) { done += r.started && r.exit_status == 0; });
    ASSERT_TRUE(run_main_loop_until([&] { return done == 2; }, 20000));
    EXPECT_TRUE(client.version_known());
    EXPECT_EQ(client.version(), v2_4);
    // By now the version is known, so these two must go ahead without another question; the record
    // shows whether they did.
    client.run_force_sync("Later", [&](const CommandResult&) { ++done; });
    client.run_force_sync("-x", [&](const CommandResult&) { ++done; });
    ASSERT_TRUE(run_main_loop_until([&] { return done == 4; }, 20000));
    std::string lines = test_support::read_file(dir / "record");
    // The question must be the very first thing recorded. The next search starts at 1 to step over
    // that match, so anything it finds is a second question.
    EXPECT_EQ(lines.find("--version"), 0u) << lines;
    EXPECT_EQ(lines.find("--version", 1), std::string::npos) << lines;
    EXPECT_NE(lines.find("--synchronize --single-directory Docs\n"), std::string::npos) << lines;
    EXPECT_NE(lines.find("--synchronize --single-directory My Docs\n"), std::string::npos) << lines;
    EXPECT_NE(lines.find("--synchronize --single-directory Later\n"), std::string::npos) << lines;
    // The script records "$*", which puts a blank between arguments; "=-x" without one therefore
    // proves a single argument.
    EXPECT_NE(lines.find("--synchronize --single-directory=-x\n"), std::string::npos) << lines;
    unsetenv("RECORD");
}

TEST(ClientRuns, TheLoginClientHasNoGraphicalSessionAndGetsItsInput)
{
    TempDir dir;
    setenv("RECORD", (dir / "record").c_str(), 1);
    // The variables are given values in this process first, so "unset" in the output can only mean
    // that the login start removed them.
    setenv("DISPLAY", ":99", 1);
    setenv("WAYLAND_DISPLAY", "wayland-9", 1);
    setenv("XDG_SESSION_TYPE", "x11", 1);
    Client client(make_client(dir, "onedrive v2.5.11"));
    std::string output;
    bool ended = false;
    auto login = client.start_login(false, [&](const std::string& chunk) { output += chunk; },
                                    [&](const ChildEnd& end) { ended = end.started && end.exit_code == 0; });
    // The script may not have reached its read yet; the line waits in its standard input until
    // then.
    ASSERT_TRUE(login->write_line("https://login.microsoftonline.com/common/oauth2/nativeclient?code=x"));
    ASSERT_TRUE(run_main_loop_until([&] { return ended; }, 20000)) << output;
    // The script prints "got:" only when its first argument is --display-quota, so this also shows
    // which login arguments were used.
    EXPECT_EQ(output, "DISPLAY=unset WAYLAND_DISPLAY=unset XDG_SESSION_TYPE=unset\n"
                      "got:https://login.microsoftonline.com/common/oauth2/nativeclient?code=x\n");
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE", "RECORD"})
        unsetenv(name);
}

TEST(ClientExecutable, AClientInTheWorkingDirectoryComesFirstForTheMonitorOnly)
{
    TempDir dir;
    // A blank, an apostrophe and a command substitution: the path survives only if it is taken
    // literally.
    std::string work = dir / "it's a $(dir)";
    test_support::make_directories(work);
    char saved[4096];
    ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
    ASSERT_EQ(chdir(work.c_str()), 0);
    test_support::write_file("onedrive-cli", "#!/bin/sh\n");
    // A file without the execute bit must be passed over, so the search has to give some other
    // result.
    chmod("onedrive-cli", 0644);
    std::string not_executable = Client::find_executable();
    chmod("onedrive-cli", 0755);
    std::string executable = Client::find_executable();
    std::string one_off = Client::find_executable(Client::Use::OneOff);
    // Built while the working directory is still the special one. Its path is compared after the
    // change back, so it must have been settled here and be absolute.
    Client client;
    ASSERT_EQ(chdir(saved), 0);
    EXPECT_EQ(executable, work + "/onedrive-cli");
    EXPECT_EQ(client.executable(), work + "/onedrive-cli");
    // Never for the one-off runs: those take an installed client.
    EXPECT_NE(one_off, work + "/onedrive-cli");
    EXPECT_EQ(client.one_off_executable(), one_off);
    EXPECT_NE(not_executable, work + "/onedrive-cli");
    EXPECT_NE(not_executable, "./onedrive-cli");
}

}  // namespace
