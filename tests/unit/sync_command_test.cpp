#include "core/sync_command.h"

#include "core/child_process.h"
#include "core/client.h"
#include "core/output_tail.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using sync_command::SyncEnd;
using test_support::TempDir;

namespace {

// ---- the monitor run, started for real through the client object

// A stand-in client that records its process id and each argument it got,
// NUL-terminated, so that any change to an argument shows.
std::string make_recording_client(const TempDir& dir, const std::string& name)
{
    std::string path = dir / name;
    // The shell repeats the printf format for each argument, so each one ends in its own NUL, even
    // an empty one. The doubled backslashes leave \n and \0 for the script's printf to interpret.
    // $$ is the id of the shell running the script, which is the client process itself.
    test_support::write_file(path, "#!/bin/sh\n"
                                   "printf '%s\\n' \"$$\" > \"$RECORD_DIR/pid\"\n"
                                   "printf '%s\\0' \"$@\" > \"$RECORD_DIR/args\"\n"
                                   "echo client ran\n");
    // The script is executed by its path, so it needs the execute bit.
    chmod(path.c_str(), 0755);
    return path;
}

// Each NUL closes one part, so empty arguments survive: the bytes a, NUL, NUL give {"a", ""}. Text
// after the last NUL would be dropped, which loses nothing here because the script ends each
// argument with one.
std::vector<std::string> split_nul(const std::string& text)
{
    std::vector<std::string> parts;
    std::string::size_type start = 0, end;
    while ((end = text.find('\0', start)) != std::string::npos) {
        parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// Filled in by run_monitor and its callbacks. The defaults mark a run that never got going: pid
// stays -1 and ended stays false.
struct Ran {
    int pid = -1;
    std::string output;
    ChildEnd end;
    bool ended = false;
};

// Starts the monitor run in `cwd`, so that anything a shell would wrongly
// run lands there.
void run_monitor(const std::string& client, const std::string& folder, bool resync, const TempDir& cwd, Ran& ran)
{
    char saved[4096];
    // ASSERT_ macros return from the function on failure, which needs a void return type; that is
    // why the results come back through ran.
    ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
    ASSERT_EQ(chdir(cwd.path().c_str()), 0);
    // Set before the start so that the script inherits it and writes its pid and args files there.
    setenv("RECORD_DIR", cwd.path().c_str(), 1);
    Client standin(client);
    // Output may arrive in several pieces, so chunks are appended. Both callbacks hold a reference
    // to ran, which the caller owns and must keep alive until the run has ended.
    auto process = standin.start_monitor(
        folder, resync, [&ran](const std::string& chunk) { ran.output += chunk; },
        [&ran](const ChildEnd& end) {
            ran.end = end;
            ran.ended = true;
        });
    ran.pid = process->pid();
    // Goes back before waiting, so a failed wait cannot leave later tests in the temporary
    // directory. A child keeps the working directory it was started with.
    ASSERT_EQ(chdir(saved), 0);
    // The callbacks depend on the main loop being run. process stays in scope through this wait,
    // and so does the client object it came from.
    ASSERT_TRUE(test_support::run_main_loop_until([&] { return ran.ended; }, 20000));
}

// name becomes the last part of the test's name, so it must be unique in the list and made of
// letters, digits or underscores. folder may hold anything.
struct FolderCase {
    const char* name;
    std::string folder;
};

class CommandLineFolder : public ::testing::TestWithParam<FolderCase> {};

TEST_P(CommandLineFolder, ReachesTheClientUnchangedAndRunsNothingElse)
{
    // Two directories keep the script apart from what a run leaves behind: cwd receives the
    // records and any file a stray shell command would create.
    TempDir bin, cwd;
    // The client's own path holds blanks, both kinds of quote and a command substitution, so the
    // program name is tested for quoting as well as the folder.
    std::string client = make_recording_client(bin, "it's a \"client\" $(x)");
    std::string folder = GetParam().folder;

    // Both passes share cwd; the script's > redirection replaces the records of the first pass
    // with those of the second.
    for (bool resync : {false, true}) {
        Ran ran;
        run_monitor(client, folder, resync, cwd, ran);
        EXPECT_EQ(ran.end.exit_code, 0) << ran.output;
        EXPECT_EQ(ran.output, "client ran\n");

        // Comparing the whole list catches split, lost and reordered arguments. If the folder
        // "/home/ann/One  Drive " were split at blanks, four entries would come back instead of
        // three; the empty folder must still appear as an empty third entry.
        std::vector<std::string> expected = {"--monitor", "--syncdir", folder};
        if (resync) {
            expected.push_back("--resync");
            expected.push_back("--resync-auth");
        }
        EXPECT_EQ(split_nul(test_support::read_file(cwd / "args")), expected);
        // stdbuf exec'd the client: the id the runner reports is the
        // client's, so a stop reaches the client itself.
        EXPECT_EQ(test_support::read_file(cwd / "pid"), std::to_string(ran.pid) + "\n");
        // These are the names that the touch commands in the folder cases would create. They are
        // relative, so they would land in cwd.
        for (const char* marker : {"pwned", "pwned2", "pwned3", "pwned4"})
            EXPECT_FALSE(test_support::file_exists(cwd / marker)) << marker;
    }
}

// Each folder holds something a shell would act on if it were pasted unquoted into a command line,
// except the plain one and the leading dash, which looks like an option. In the Variables case \\n
// is a backslash and an n, not a line break.
INSTANTIATE_TEST_SUITE_P(
    SyncCommand, CommandLineFolder,
    ::testing::Values(FolderCase{"Plain", "/home/ann/OneDrive"}, FolderCase{"Blanks", "/home/ann/One  Drive "},
                      FolderCase{"SingleQuotes", "/home/ann/Ann's 'drive'"},
                      FolderCase{"DoubleQuotes", "/home/ann/\"quoted\""},
                      FolderCase{"CommandSubstitution", "/home/ann/$(touch pwned)"},
                      FolderCase{"Backquotes", "/home/ann/`touch pwned2`"},
                      FolderCase{"Separators", "/home/ann/a; touch pwned3 & touch pwned4 | true"},
                      FolderCase{"Newline", "/home/ann/first\nsecond"},
                      FolderCase{"LeadingDash", "-rf"}, FolderCase{"Variables", "$HOME ${IFS} $1 \\n *"},
                      FolderCase{"Empty", ""}),
    [](const auto& info) { return info.param.name; });

TEST(SyncCommand, TheClientsOutputIsLineBufferedAndItsErrorsJoinIt)
{
    // sed, like the client, writes through the C library, which buffers a
    // pipe in blocks unless told otherwise: its first line must arrive while
    // it still runs, and the error written before it must come first.
    TempDir bin;
    std::string client = bin / "onedrive-cli";
    // The sleep keeps sed's input open after the first line, so sed cannot get its output out
    // merely by exiting. The line can arrive during the wait only if sed writes it line by line.
    test_support::write_file(client, "#!/bin/sh\n"
                                     "echo 'err first' >&2\n"
                                     "{ echo 'line buffered'; sleep 30; } | sed ''\n");
    chmod(client.c_str(), 0755);
    Client standin(client);
    std::string output;
    // No end callback is given; the test polls running() instead. output is declared before
    // process, so it is destroyed after it and outlives the callback's reference.
    auto process = standin.start_monitor("/tmp", false, [&](const std::string& chunk) { output += chunk; }, {});
    EXPECT_TRUE(test_support::run_main_loop_until([&] { return output == "err first\nline buffered\n"; }, 10000))
        << output;
    // Shows that the text came from a live run and was not flushed at its end.
    EXPECT_TRUE(process->running());
    process->stop(std::chrono::milliseconds(0));
    test_support::run_main_loop_until([&] { return !process->running(); }, 10000);
}

TEST(SyncCommand, AMissingClientIsStdbufsFailureWithTheClientsName)
{
    TempDir cwd;
    Ran ran;
    run_monitor("nimbrel-no-such-client", "/tmp", false, cwd, ran);
    // What gets launched is stdbuf, so the start itself succeeds. The missing client shows only
    // afterwards, through stdbuf's exit code 127 and the name in its message.
    EXPECT_TRUE(ran.end.started);
    EXPECT_EQ(ran.end.exit_code, 127);
    EXPECT_NE(ran.output.find("nimbrel-no-such-client"), std::string::npos) << ran.output;
}

// ---- judging a run's end

struct EndCase {
    const char* name;
    bool stop_requested;
    bool resync_run;
    // The exit code of the run; the cases use -1 for a run killed by a signal, which has no exit
    // code.
    int code;
    const char* output;
    SyncEnd expected;
};

class SyncEndJudgement : public ::testing::TestWithParam<EndCase> {};

TEST_P(SyncEndJudgement, Decides)
{
    const EndCase& c = GetParam();
    EXPECT_EQ(sync_command::judge(c.stop_requested, c.resync_run, c.code, c.output), c.expected);
}

// The resync messages differ in wording, with "is required" here and "is needed" in the database
// one, and in whether a newline follows, so the match cannot depend on a line end.
constexpr const char* config_change =
    "An application configuration change has been detected where a --resync is required\n";
constexpr const char* cache_issue = "An application cache state issue has been detected where a --resync is required";
constexpr const char* database_issue =
    "A database consistency issue has been caught. A --resync is needed to rebuild the database.";
constexpr const char* reauth_25 =
    "AADSTS70000: The provided grant has expired\n"
    "ERROR: You will need to issue a --reauth and re-authorise this client to obtain a fresh auth token.\n";

// What the real clients printed here with no network, and exited 1 after.
constexpr const char* offline_24 =
    "Cannot connect to Microsoft OneDrive Service - Network Connection Issue\n\n"
    "ERROR: Microsoft OneDrive API returned an error with the following message:\n"
    "  Error Message:    Couldn't resolve host name on handle 564C98AD77B0\n"
    "Unable to reach Microsoft OneDrive API service, unable to initialize application\n";
constexpr const char* offline_25 =
    "Attempting to contact Microsoft OneDrive Login Service\n"
    "Cannot connect to Microsoft OneDrive Service - Network Connection Issue: Couldn't resolve host name on handle "
    "5563B3B68360\n\n"
    "ERROR: Microsoft OneDrive API returned an error with the following message:\n"
    "  Error Message:    Couldn't resolve host name on handle 5563B3B68360\n\n"
    "ERROR: Unable to reach Microsoft OneDrive API service, unable to initialise application\n";
// A finished sync followed by a lost connection, with no later line saying that it was restored.
// That missing line sets it apart from the ErrorAfterTheNetworkCameBack case, which is an ordinary
// failure.
constexpr const char* lost_in_monitor_25 =
    "Sync with Microsoft OneDrive is complete\n"
    "Internet connectivity to Microsoft OneDrive service has been interrupted .. re-trying in the background\n";

INSTANTIATE_TEST_SUITE_P(
    SyncCommand, SyncEndJudgement,
    ::testing::Values(
        EndCase{"CleanExit", false, false, 0, "Sync with Microsoft OneDrive is complete\n", SyncEnd::Clean},
        EndCase{"ErrorExit", false, false, 1, "ERROR: something\n", SyncEnd::Failed},
        EndCase{"KilledBySignal", false, false, -1, "", SyncEnd::Failed},
        EndCase{"NotFound", false, false, 127, "sh: 1: exec: onedrive-cli: not found\n", SyncEnd::Failed},
        EndCase{"StopWinsOverEverything", true, false, 126, config_change, SyncEnd::Stopped},
        EndCase{"StopWithCleanCode", true, false, 0, "", SyncEnd::Stopped},
        EndCase{"ConfigChangeNeedsResync", false, false, 126, config_change, SyncEnd::RetryWithResync},
        EndCase{"CacheIssueNeedsResync", false, false, 126, cache_issue, SyncEnd::RetryWithResync},
        EndCase{"ResyncNeededPhrase", false, false, 1, "a --resync needed", SyncEnd::RetryWithResync},
        EndCase{"ResyncPhraseEvenWithExitZero", false, false, 0, config_change, SyncEnd::RetryWithResync},
        // The release after 2.5.11 exits 78 where older ones exit 126.
        EndCase{"NewerClientExit78NeedsResync", false, false, 78, config_change, SyncEnd::RetryWithResync},
        EndCase{"Exit78AloneNeedsResync", false, false, 78, "", SyncEnd::RetryWithResync},
        EndCase{"Exit78InAResyncRunIsNotRetried", false, true, 78, "", SyncEnd::Failed},
        // stdbuf's own 126 (it could not run the client) asks for nothing.
        EndCase{"Exit126WithoutWordingIsAFailure", false, false, 126, "stdbuf: failed to run command", SyncEnd::Failed},
        EndCase{"ResyncRunIsNeverRetried", false, true, 126, config_change, SyncEnd::Failed},
        EndCase{"ResyncBeforeReauth", false, false, 1, "--resync is required\n--reauth\n", SyncEnd::RetryWithResync},
        EndCase{"ResyncRunAskingForReauth", false, true, 1, "--resync is required\n--reauth\n", SyncEnd::Reauthorise},
        EndCase{"ReauthMessage", false, false, 1, reauth_25, SyncEnd::Reauthorise},
        EndCase{"AadstsAlone", false, false, 1, "AADSTS50173", SyncEnd::Reauthorise},
        EndCase{"OlderClientReauth", false, false, 1, "You may need to issue a --reauth and re-authorise this client.",
                SyncEnd::Reauthorise},
        EndCase{"NeedToReauthorise", false, false, 0, "you need to re-authorise", SyncEnd::Reauthorise},
        EndCase{"PhrasesAreCaseSensitive", false, false, 1, "A --RESYNC IS REQUIRED aadsts", SyncEnd::Failed},
        // 2.4.23's wording after a database consistency problem, exit 255.
        EndCase{"OlderClientDatabaseIssueNeedsResync", false, false, 255, database_issue,
                SyncEnd::RetryWithResync},
        EndCase{"OlderClientDatabaseIssueInAResyncRun", false, true, 255, database_issue, SyncEnd::Failed},
        EndCase{"OlderClientOffline", false, false, 1, offline_24, SyncEnd::NetworkUnavailable},
        EndCase{"NewerClientOffline", false, false, 1, offline_25, SyncEnd::NetworkUnavailable},
        EndCase{"NetworkLostInMonitorThenKilled", false, false, -1, lost_in_monitor_25, SyncEnd::NetworkUnavailable},
        EndCase{"OfflineInAResyncRun", false, true, 1, offline_25, SyncEnd::NetworkUnavailable},
        EndCase{"StopWinsOverOffline", true, false, 1, offline_24, SyncEnd::Stopped},
        EndCase{"OfflineButCleanExit", false, false, 0, offline_25, SyncEnd::Clean},
        EndCase{"ReauthWinsOverOffline", false, false, 1,
                "Cannot connect to Microsoft OneDrive Service - Network Connection Issue\n"
                "ERROR: You will need to issue a --reauth and re-authorise this client to obtain a fresh auth token.\n",
                SyncEnd::Reauthorise},
        EndCase{"ResyncWinsOverOffline", false, false, 126,
                "An application configuration change has been detected where a --resync is required\n"
                "Couldn't resolve host name on handle 1\n",
                SyncEnd::RetryWithResync},
        EndCase{"ErrorAfterTheNetworkCameBack", false, false, 1,
                "Internet connectivity to Microsoft OneDrive service has been interrupted .. re-trying in the "
                "background\nInternet connectivity to Microsoft OneDrive service has been restored\n"
                "ERROR: Unable to create the configured local 'sync_dir' directory: /x\n",
                SyncEnd::Failed}),
    [](const auto& info) { return info.param.name; });

// ---- the bounded output of a run

TEST(OutputTail, KeepsEverythingBelowTheLimit)
{
    // The three chunks add up to 8 bytes, below the limit of 16, and the empty one must change
    // nothing.
    OutputTail tail(16);
    tail.append("abc");
    tail.append("");
    tail.append("defg\n");
    EXPECT_EQ(tail.text(), "abcdefg\n");
}

TEST(OutputTail, KeepsExactlyTheLastBytesInBoundedMemory)
{
    const std::size_t limit = 1000;
    OutputTail tail(limit);
    std::string everything;
    for (int i = 0; i < 5000; ++i) {
        std::string chunk = "line " + std::to_string(i) + "\n";
        everything += chunk;
        tail.append(chunk);
        ASSERT_LE(tail.held_bytes(), 2 * limit + chunk.size());
    }
    // The message comes last, so it lies within the kept 1000 bytes and needs_resync must still
    // find it after about 48 KB have been dropped.
    tail.append(config_change);
    everything += config_change;
    EXPECT_EQ(tail.text(), everything.substr(everything.size() - limit));
    EXPECT_TRUE(sync_command::needs_resync(tail.text()));
}

TEST(OutputTail, AChunkLargerThanTheLimitLeavesItsEnd)
{
    OutputTail tail(10);
    // 110 bytes go in at once and the last 10 stay, so trimming must also cut inside a single
    // chunk.
    tail.append(std::string(100, 'x') + "0123456789");
    EXPECT_EQ(tail.text(), "0123456789");
}

TEST(OutputTail, NeverStartsInsideAUtf8Character)
{
    // "é" is two bytes; a cut between them would leave invalid UTF-8.
    OutputTail split(5);
    // The last 5 bytes are \xa9 and "abcd". \xa9 is the second half of the character, so it is
    // dropped and 4 bytes remain, fewer than the limit. The literal is split because "a" would
    // otherwise be read as another hex digit.
    split.append("xxxx\xc3\xa9" "abcd");
    EXPECT_EQ(split.text(), "abcd");
    OutputTail whole(5);
    // One byte less behind it puts \xc3 first in the last 5 bytes, so the character is complete
    // and stays.
    whole.append("xxxx\xc3\xa9" "abc");
    EXPECT_EQ(whole.text(), "\xc3\xa9" "abc");
}

TEST(OutputTail, DefaultsToOneMebibyte)
{
    OutputTail tail;
    std::string block(64 * 1024, 'z');
    // 64 blocks of 64 KiB make 4 MiB, four times the expected default, before the final 10 bytes
    // are added.
    for (int i = 0; i < 64; ++i)
        tail.append(block);
    tail.append("last words");
    std::string text = tail.text();
    EXPECT_EQ(text.size(), 1024u * 1024u);
    EXPECT_EQ(text.substr(text.size() - 10), "last words");
}

}  // namespace

namespace {

struct DisplayCase {
    const char* name;
    std::string text;
    std::size_t max_lines;
    std::size_t max_bytes;
    std::string expected;
};

class LastLinesForDisplay : public ::testing::TestWithParam<DisplayCase> {};

TEST_P(LastLinesForDisplay, KeepsTheEnd)
{
    const DisplayCase& c = GetParam();
    EXPECT_EQ(last_lines_for_display(c.text, c.max_lines, c.max_bytes), c.expected);
}

// The limits count the kept text, not the "...\n" put before it. In TooManyBytes, "bbbb\ncccc\n"
// is 10 bytes and fits into 11, though the result has 14. A cut moves on to a line start where it
// can; a last line longer than the limit is cut inside instead, but not within a UTF-8 character,
// so a limit of 1 byte on "é" leaves only the mark. An unterminated last line counts as a line.
INSTANTIATE_TEST_SUITE_P(
    OutputTail, LastLinesForDisplay,
    ::testing::Values(DisplayCase{"Empty", "", 3, 100, ""}, DisplayCase{"ShortTextUnchanged", "a\nb\n", 5, 100, "a\nb\n"},
                      DisplayCase{"TooManyLines", "1\n2\n3\n4\n", 2, 100, "...\n3\n4\n"},
                      DisplayCase{"ExactlyEnoughLines", "1\n2\n", 2, 100, "1\n2\n"},
                      DisplayCase{"NoTrailingNewline", "1\n2\n3", 2, 100, "...\n2\n3"},
                      DisplayCase{"TooManyBytes", "aaaa\nbbbb\ncccc\n", 10, 11, "...\nbbbb\ncccc\n"},
                      DisplayCase{"OneOverlongLine", "x\nyyyyyyyyyy\xc3\xa9", 10, 5, "...\nyyy\xc3\xa9"},
                      DisplayCase{"OverlongLineCutInsideACharacter", "yyyyy\xc3\xa9", 10, 1, "...\n"}),
    [](const auto& info) { return info.param.name; });

}  // namespace

namespace {

// ---- the client's own reason for a failed run

struct ErrorLineCase {
    const char* name;
    std::string output;
    std::string expected;
};

class ClientErrorLine : public ::testing::TestWithParam<ErrorLineCase> {};

TEST_P(ClientErrorLine, IsTheLastErrorLineForPeople)
{
    EXPECT_EQ(sync_command::client_error_line(GetParam().output), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    FailedRun, ClientErrorLine,
    ::testing::Values(
        ErrorLineCase{"NoOutput", "", ""},
        ErrorLineCase{"NoErrorLine", "Starting a sync with Microsoft OneDrive\nSync with Microsoft OneDrive is complete\n",
                      ""},
        ErrorLineCase{"LastOfSeveral", "ERROR: first\nUploading new file: a.txt ... failed!\nERROR: stand-in failure\n",
                      "stand-in failure"},
        ErrorLineCase{"CarriageReturnsAndBlanks", "ERROR:   Unable to upload this file: Projects/locked.xlsx  \r\n",
                      "Unable to upload this file: Projects/locked.xlsx"},
        ErrorLineCase{"OnlyAtTheStartOfALine", "Skipping item - ERROR: not a client error\n", ""},
        ErrorLineCase{"EmptyErrorLine", "ERROR:\n", ""},
        // The 2.4 and 2.5 clients announce the API's message and print it below.
        ErrorLineCase{"AnnouncedMessage",
                      "ERROR: Microsoft OneDrive API returned an error with the following message:\n"
                      "  Error Message:    Request was throttled\n  Calling Function: uploadFile()\n",
                      "Request was throttled"},
        ErrorLineCase{"AnnouncedButNoMessage", "ERROR: To fix this, see below:\nsomething else\n",
                      "To fix this, see below:"},
        ErrorLineCase{"CredentialsHidden",
                      "ERROR: refused https://login.microsoftonline.com/common/oauth2/nativeclient"
                      "?code=M.C507_BAY.2.U.5ecret&state=1\n",
                      "refused https://login.microsoftonline.com/common/oauth2/nativeclient?code=[hidden]&state=1"},
        ErrorLineCase{"BearerHidden", "ERROR: HTTP 401 for Authorization: Bearer EwBwA8l6BAAURSN/FHlDW5xN74t6GIl\n",
                      "HTTP 401 for Authorization: Bearer [hidden]"},
        ErrorLineCase{"InvalidUtf8MadeValid", "ERROR: bad \xff name\n", "bad \xef\xbf\xbd name"},
        ErrorLineCase{"LongLineCutAtACharacter", "ERROR: " + std::string(200, 'x') + "\n",
                      std::string(159, 'x') + "\xe2\x80\xa6"},
        ErrorLineCase{"LongLineOfWideCharacters", "ERROR: " + [] {
                          std::string s;
                          for (int i = 0; i < 200; ++i)
                              s += "\xc3\xa9";
                          return s;
                      }() + "\n",
                      [] {
                          std::string s;
                          for (int i = 0; i < 159; ++i)
                              s += "\xc3\xa9";
                          return s + "\xe2\x80\xa6";
                      }()}),
    [](const auto& info) { return info.param.name; });

}  // namespace
