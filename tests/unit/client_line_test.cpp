/*
 * Checks how lines printed by the sync client are read: one line through classify_line, a stream
 * of pieces through ClientLineStream, and a whole output through is_network_end. Single lines and
 * whole outputs are rows in tables, so a new wording is covered by adding a row. The stream hands
 * each finished line to a callback together with its text, and between calls of feed it carries
 * both an unfinished line and a transfer still open. The stream tests therefore feed one log cut
 * in many places and expect the same result each time, and one test checks that reset drops both
 * kinds of carried state.
 */
#include "core/client_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Kind = ClientLine::Kind;
using Severity = ClientLine::Severity;

// Absolute paths under this directory come back relative to it: "/home/u/OneDrive/Docs/a b.txt" is
// expected as "Docs/a b.txt". The directory itself and "/elsewhere/x" name nothing inside it, so
// their rows expect Other.
const std::string kSyncDir = "/home/u/OneDrive";

// One printed line and what must be read from it. The defaults let a row stop after the kind when
// the line carries no path or count.
struct LineCase {
    // Goes into failure messages alone. classify_line is not told the series, so the wording has
    // to be enough to tell the lines apart.
    const char* series;
    std::string line;
    Kind kind;
    // Expected relative to the sync directory and without a leading "./", so "./newfile.txt"
    // becomes "newfile.txt". It is compared for each row, so leaving it out asserts that the line
    // yields no path.
    std::string path = "";
    // A negative value means the count is not compared. The row for "Processing 240 applicable
    // JSON items" leaves it out, so nothing is asserted about the 240. Moved rows write -1 just to
    // reach the field after it.
    int count = -1;
    // Where a moved item ends up, while path holds where it came from. Rows of other kinds leave
    // it empty and thereby assert that no second path is read.
    std::string new_path = "";
};

// Lines as the real clients print them: 2.4.23 (Debian 12) and 2.5.x (2.5.4
// seen here, the rest from the client's source and its users' logs).
const LineCase kLines[] = {
    // ---- 2.5
    {"2.5", "OneDrive synchronisation interval (seconds): 300", Kind::MonitorInterval},
    {"2.5", "Initialising filesystem inotify monitoring ...", Kind::WatchingLocal},
    {"2.5", "Performing initial synchronisation to ensure consistent local state ...", Kind::InitialSync},
    {"2.5", "Starting a sync with Microsoft OneDrive", Kind::PassStarted},
    {"2.5", "Fetching items from the OneDrive API for Drive ID: b!Xq3ZyH0a1k2 ....", Kind::FetchingItems},
    {"2.5", "Processing 240 applicable JSON items received from Microsoft OneDrive", Kind::ProcessingItems},
    {"2.5", "Number of items to download from Microsoft OneDrive: 120", Kind::ItemsToDownload, "", 120},
    {"2.5", "Downloading file: Photos/2024/img.jpg ... done", Kind::Downloaded, "Photos/2024/img.jpg"},
    {"2.5", "Downloading file: /home/u/OneDrive/Docs/a b.txt ... done", Kind::Downloaded, "Docs/a b.txt"},
    {"2.5", "Downloading: Videos/big.mp4 ... 45%  |  ETA    00:00:09", Kind::DownloadProgress, "Videos/big.mp4", 45},
    {"2.5", "Uploading: Docs/big.iso ... 50%  |  ETA    00:00:04", Kind::UploadProgress, "Docs/big.iso", 50},
    {"2.5", "Uploading new file: Docs/report.odt ... done", Kind::UploadedNew, "Docs/report.odt"},
    {"2.5", "Uploading modified file: Docs/plan.md ... done", Kind::UploadedModified, "Docs/plan.md"},
    {"2.5", "Uploading new file: Docs/huge.bin ... failed!", Kind::TransferFailed, "Docs/huge.bin"},
    {"2.5", "Deleting local file: Old/notes.txt", Kind::DeletedLocally, "Old/notes.txt"},
    {"2.5", "Deleting local directory: Old/Empty", Kind::DeletedLocally, "Old/Empty"},
    {"2.5", "Deleting item from Microsoft OneDrive: Trash/x.txt", Kind::DeletedOnline, "Trash/x.txt"},
    {"2.5", "Creating local directory: ./Photos/2026", Kind::DirectoryCreated, "Photos/2026"},
    {"2.5", "Moving Docs/a.txt to Archive/a.txt", Kind::Moved, "Docs/a.txt", -1, "Archive/a.txt"},
    {"2.5", "Syncing changes from Microsoft OneDrive ...", Kind::SyncingChanges},
    {"2.5", "There are interrupted downloads that need to be resumed ...", Kind::ResumingDownloads},
    {"2.5", "No changes or items that can be applied were discovered while processing the data received from "
            "Microsoft OneDrive",
     Kind::PassCompleted},
    {"2.5", "Sync with Microsoft OneDrive is complete", Kind::PassCompleted},
    {"2.5", "Sync with Microsoft OneDrive has completed, however there are items that failed to sync.",
     Kind::PassCompleted},
    {"2.5", "Received termination signal, attempting to cleanly shutdown application", Kind::Terminating},
    {"2.5", "WARNING: D-Bus message bus daemon is not available; GUI notifications are disabled", Kind::Warning},
    {"2.5", "ERROR: Unable to upload this file: Docs/locked.xlsx", Kind::Error},
    {"2.5", "An application configuration change has been detected where a --resync is required",
     Kind::ResyncNeeded},
    {"2.5", "An application cache state issue has been detected where a --resync is required", Kind::ResyncNeeded},
    {"2.5", "ERROR: You will need to issue a --reauth and re-authorise this client to obtain a fresh auth token.",
     Kind::ReauthNeeded},
    {"2.5", "Cannot connect to Microsoft OneDrive Service - Network Connection Issue: Couldn't resolve host name "
            "on handle 55D4688D8360",
     Kind::NetworkLost},
    {"2.5", "Unable to reach the Microsoft OneDrive API service at this point in time, re-trying network tests "
            "based on applicable intervals",
     Kind::NetworkLost},
    {"2.5", "Internet connectivity to Microsoft OneDrive service has been interrupted .. re-trying in the background",
     Kind::NetworkLost},
    {"2.5", "Internet connectivity to Microsoft OneDrive service has been restored", Kind::NetworkRestored},
    {"2.5", "ERROR: Unable to reach Microsoft OneDrive API service, unable to initialise application",
     Kind::NetworkLost},
    // ---- 2.4
    {"2.4", "OneDrive monitor interval (seconds): 300", Kind::MonitorInterval},
    {"2.4", "Initializing monitor ...", Kind::WatchingLocal},
    {"2.4", "Starting a sync with OneDrive", Kind::PassStarted},
    {"2.4", "Syncing changes from OneDrive ...", Kind::SyncingChanges},
    {"2.4", "Syncing changes and items from OneDrive ...", Kind::SyncingChanges},
    {"2.4", "Processing 200 changes", Kind::ProcessingItems},
    {"2.4", "Number of items from OneDrive to process: 7", Kind::ItemsToDownload, "", 7},
    {"2.4", "Downloading file Documents/Document.docx ... done.", Kind::Downloaded, "Documents/Document.docx"},
    {"2.4", "Downloading file Videos/big.mp4 ... ", Kind::DownloadStarted, "Videos/big.mp4"},
    {"2.4", "Uploading new file ./newfile.txt ... done.", Kind::UploadedNew, "newfile.txt"},
    {"2.4", "Uploading new file ./Media/Movies/2020/test/IMG_7523.MOV ... ", Kind::UploadStarted,
     "Media/Movies/2020/test/IMG_7523.MOV"},
    {"2.4", "Uploading modified file text_file2.txt ... done.", Kind::UploadedModified, "text_file2.txt"},
    {"2.4", "Uploading modified file Docs/x.odt ... failed!", Kind::TransferFailed, "Docs/x.odt"},
    {"2.4", "Uploading new file ./Docs/too-big.iso ... skipped.", Kind::TransferFailed, "Docs/too-big.iso"},
    // The real 2.4.23's failed download check, its error joined to the line.
    {"2.4", "Downloading file Projects/note0.txt ... ERROR: File download size mis-match. Increase logging verbosity "
            "to determine why.",
     Kind::TransferFailed, "Projects/note0.txt"},
    {"2.4", "Uploading 100% |oooooooooooooooooooooooooooooooooooooooo| DONE IN 00:00:01", Kind::UploadProgress, "",
     100},
    {"2.4", "Downloading  45% |oooooooooooooooooo                      |   ETA   00:00:05", Kind::DownloadProgress,
     "", 45},
    // The bar redrawn within one line: the terminal shows the last drawing.
    {"2.4", "Uploading   0% |     |   ETA   --:--:--\rUploading  20% |oooo   |   ETA   00:00:04", Kind::UploadProgress,
     "", 20},
    {"2.4", "done.", Kind::TransferEnded},
    {"2.4", "failed!", Kind::TransferEndFailed},
    {"2.4", "Deleting item Documents/old.txt", Kind::DeletedLocally, "Documents/old.txt"},
    {"2.4", "Deleting item from OneDrive: ./newfile.txt", Kind::DeletedOnline, "newfile.txt"},
    {"2.4", "Creating local directory: Pictures/Copy 1", Kind::DirectoryCreated, "Pictures/Copy 1"},
    {"2.4", "Moving Pictures/a.jpg to Pictures/b.jpg", Kind::Moved, "Pictures/a.jpg", -1, "Pictures/b.jpg"},
    {"2.4", "Sync with OneDrive is complete", Kind::PassCompleted},
    {"2.4", "Got termination signal, performing clean up", Kind::Terminating},
    {"2.4", "ERROR: A database consistency issue has been caught. A --resync is needed to rebuild the database.",
     Kind::ResyncNeeded},
    {"2.4", "ERROR: Refresh token invalid, use --reauth to authorize the client again.", Kind::ReauthNeeded},
    {"2.4", "Cannot connect to Microsoft OneDrive Service - Network Connection Issue", Kind::NetworkLost},
    {"2.4", "  Error Message:    Couldn't resolve host name on handle 561D2CEC0940", Kind::NetworkLost},
    {"2.4", "Unable to reach Microsoft OneDrive API service at this point in time, re-trying network tests",
     Kind::NetworkLost},
    {"2.4", "Unable to reach Microsoft OneDrive API service, unable to initialize application", Kind::NetworkLost},
    {"2.4", "ERROR: Microsoft OneDrive API returned an error with the following message:", Kind::Error},
    // ---- what either may print that is none of these
    {"both", "Notification (dbus) server not available, disabling", Kind::Other},
    {"both", "Uploading differences of ./newfile.txt", Kind::Other},
    {"both", "Uploading new items of .", Kind::Other},
    {"both", "Processing: Docs/a.txt", Kind::Other},
    {"both", "Uploading new file: /home/u/OneDrive ... done", Kind::Other},
    {"both", "Downloading file: /elsewhere/x ... done", Kind::Other},
    {"both", "12:00:01 Uploading new file: Docs/a ... done", Kind::Other},
    {"both", "", Kind::Other},
};

// Needs no state of its own, since a row and the constant directory are the whole input.
class ClassifyLine : public ::testing::TestWithParam<LineCase> {};

// Compares the path and the new path even where the row gives none, which catches a path wrongly
// picked out of a plain message such as "Uploading new items of .".
TEST_P(ClassifyLine, GivesKindAndPath)
{
    const LineCase& c = GetParam();
    const ClientLine said = classify_line(c.line, kSyncDir);
    EXPECT_EQ(said.kind, c.kind) << c.series << ": " << c.line;
    EXPECT_EQ(said.path, c.path) << c.series << ": " << c.line;
    EXPECT_EQ(said.new_path, c.new_path) << c.series << ": " << c.line;
    // Zero still counts as an expectation here; just the -1 default skips the comparison.
    if (c.count >= 0) {
        EXPECT_EQ(said.count, c.count) << c.series << ": " << c.line;
    }
}

// ValuesIn turns each row into a test of its own, so a wording that is misread does not hide the
// result of the rows after it.
INSTANTIATE_TEST_SUITE_P(BothSeries, ClassifyLine, ::testing::ValuesIn(kLines));

// The parameterized suite is registered as BothSeries/ClassifyLine, so a plain test can share the
// fixture's name without a clash. Severity is checked here because the table has no column for it.
TEST(ClassifyLine, SeverityStandsBesideTheKind)
{
    // A longer form of this line has the kind ReauthNeeded in the table, not Error, so a caller
    // that looks for errors by kind alone would miss it. Severity has to say so separately. The
    // sync directory can be empty because these messages name no path.
    EXPECT_EQ(classify_line("ERROR: You will need to issue a --reauth and re-authorise this client", "").severity,
              Severity::Error);
    EXPECT_EQ(classify_line("WARNING: Local data loss MAY occur in this scenario.", "").severity,
              Severity::Warning);
    // A line with neither an ERROR nor a WARNING prefix has to give None, not some lowest level of
    // warning.
    EXPECT_EQ(classify_line("Sync with OneDrive is complete", "").severity, Severity::None);
}

// 2.4 prints a large file's start, then its progress bar, then "done." on a
// line of its own; the stream gives that line the transfer it ends.
TEST(ClientLineStream, JoinsA24DoneToTheTransferItEnds)
{
    // Owns copies of what the callback was shown. The text arrives as a string_view, which does
    // not keep its bytes alive, so storing the view itself would tie the checks to a buffer the
    // stream may reuse.
    struct Seen {
        Kind kind;
        std::string path;
        std::string text;
    };
    const std::string log = "Uploading modified file Docs/big.iso ... \r\n"
                            "Uploading 100% |oooooooooooooooooooooooooooooooooooooooo| DONE IN 00:00:01\n"
                            "done.\n"
                            "Downloading file Photos/v.mp4 ... \n"
                            "Downloading  99% |ooooooooooooooooooooooooooooooooooooooo | ETA 00:00:01\n"
                            "failed!\n"
                            "done.\n"
                            "Uploading new file ./c.txt ... done.\n";
    // Tries each split of the log in two, including the empty first piece at 0 and the empty
    // second piece at log.size(). Among them are a cut between CR and LF and one inside "done.",
    // which must not produce an extra line or lose one.
    for (std::size_t cut = 0; cut <= log.size(); ++cut) {
        // A fresh stream for each cut, since a transfer left open by one round would change what
        // "done." means in the next.
        ClientLineStream stream;
        std::vector<Seen> seen;
        auto keep = [&seen](const ClientLine& line, std::string_view text) {
            seen.push_back({line.kind, line.path, std::string(text)});
        };
        stream.feed(std::string_view(log).substr(0, cut), kSyncDir, keep);
        stream.feed(std::string_view(log).substr(cut), kSyncDir, keep);
        // Fatal on purpose: the checks below index up to seen[7] and would read past the end of a
        // shorter vector.
        ASSERT_EQ(seen.size(), 8u) << cut;
        EXPECT_EQ(seen[0].kind, Kind::UploadStarted);
        // The CR goes away with the newline, but the space after the dots is part of the text and
        // stays.
        EXPECT_EQ(seen[0].text, "Uploading modified file Docs/big.iso ... ");
        // By itself "done." reads as TransferEnded, as its row in the table shows. Here the stream
        // remembers the upload started at index 0 and turns the line into UploadedModified. The
        // progress line in between must not close that transfer, although it carries no path.
        EXPECT_EQ(seen[2].kind, Kind::UploadedModified) << cut;
        EXPECT_EQ(seen[2].path, "Docs/big.iso") << cut;
        // The same joining for a failure: "failed!" alone is TransferEndFailed, and with the open
        // download it becomes TransferFailed carrying that download's path.
        EXPECT_EQ(seen[5].kind, Kind::TransferFailed) << cut;
        EXPECT_EQ(seen[5].path, "Photos/v.mp4") << cut;
        // Nothing is open any more: a second "done." ends nothing.
        EXPECT_EQ(seen[6].kind, Kind::TransferEnded) << cut;
        EXPECT_EQ(seen[6].path, "") << cut;
        // This line holds its own path and its own "done.", so it must come out right with no
        // transfer open before it.
        EXPECT_EQ(seen[7].kind, Kind::UploadedNew) << cut;
        // The log ends in a newline, so no half line may be left waiting, wherever the cut fell.
        EXPECT_TRUE(stream.pending().empty());
    }
}

// A line longer than the stream keeps is read by its first bytes, the same
// wherever the pieces are cut (a CR at its very end is cut off with the
// rest); the lines after it read as ever, and one at the bound reads whole.
TEST(ClientLineStream, OverlongLineIsReadByItsFirstBytesWhereverItIsCut)
{
    // Taken from the class, so the cases below keep straddling the bound if it is changed.
    constexpr std::size_t max = ClientLineStream::max_line_bytes;
    // Seven bytes that count towards the bound. Filling with max - head.size() further bytes
    // therefore gives a line of exactly max bytes.
    const std::string head = "ERROR: ";
    struct Case {
        const char* name;
        std::string line;  // without its newline
        // The text the callback must be given: the line without its final CR, cut to at most max
        // bytes.
        std::string read;
    };
    // The sizes sit on both sides of the bound. With max + 1 bytes the last one is dropped; with
    // max bytes and then a CR, the CR is what falls past the bound and the text is still max
    // bytes. When the CR is itself byte number max, it fits but is removed as part of the line
    // ending, which leaves max - 1.
    const Case cases[] = {
        {"far longer", head + std::string(3 * max, 'x'), head + std::string(max - head.size(), 'x')},
        {"one byte more", head + std::string(max - head.size() + 1, 'x'), head + std::string(max - head.size(), 'x')},
        {"CR past the bound", head + std::string(max - head.size(), 'x') + "\r",
         head + std::string(max - head.size(), 'x')},
        {"at the bound", head + std::string(max - head.size(), 'x'), head + std::string(max - head.size(), 'x')},
        {"CR after one byte less", head + std::string(max - head.size() - 1, 'x') + "\r",
         head + std::string(max - head.size() - 1, 'x')},
    };
    for (const auto& c : cases) {
        // The long line stands between the start of a transfer and its "done.". Dropping the
        // excess must therefore neither forget the open transfer nor swallow the line that
        // follows.
        const std::string log = "Uploading new file ./a ... \n" + c.line + "\ndone.\n";
        // The first size feeds the log whole. The three around max move the piece boundaries
        // against the bound, and 7 spreads a line over many calls. The opening line is 28 bytes
        // with its newline, so with pieces of 7 the fourth piece ends exactly on that newline.
        for (const std::size_t piece : {log.size(), max - 1, max, max + 1, std::size_t(4096), std::size_t(7)}) {
            SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
            ClientLineStream stream;
            std::vector<std::pair<Kind, std::string>> seen;
            // The last piece may be shorter than the others: substr stops at the end of the view,
            // so no separate case is needed for the remainder.
            for (std::size_t at = 0; at < log.size(); at += piece)
                stream.feed(std::string_view(log).substr(at, piece), kSyncDir,
                            [&seen](const ClientLine& line, std::string_view text) {
                                // Copied for the same reason as in the test above: the view need
                                // not outlive the call.
                                seen.emplace_back(line.kind, std::string(text));
                            });
            ASSERT_EQ(seen.size(), 3u);
            // Compared inside EXPECT_TRUE so that a failure prints just the number of bytes read.
            // EXPECT_EQ would print both long strings in full.
            EXPECT_TRUE(seen[1].second == c.read) << seen[1].second.size() << " bytes read";
            // The transfer left open before it is ended by the "done." after it.
            EXPECT_EQ(seen[2].first, Kind::UploadedNew);
            // The dropped bytes must not linger as a half line once the newline has been seen.
            EXPECT_TRUE(stream.pending().empty());
        }
    }
}

// Resetting has to clear two separate things, and the input is chosen so that forgetting either
// one shows up in the lines read afterwards.
TEST(ClientLineStream, ResetForgetsTheHalfLineAndTheOpenTransfer)
{
    ClientLineStream stream;
    std::vector<ClientLine> seen;
    auto keep = [&seen](const ClientLine& line, std::string_view) { seen.push_back(line); };
    // Leaves the stream with an open upload of "a" from the finished first line, and with
    // "Uploading: Docs/x ... 4" as a line still waiting for its end.
    stream.feed("Uploading new file ./a ... \nUploading: Docs/x ... 4", kSyncDir, keep);
    stream.reset();
    EXPECT_TRUE(stream.pending().empty());
    // Had the half line been kept, this would continue it as "Uploading: Docs/x ... 4done." and no
    // separate "done." would be read.
    stream.feed("done.\nSync with OneDrive is complete\n", kSyncDir, keep);
    // The upload's start before the reset, then "done." and the completed pass after it. The half
    // line never reaches the callback.
    ASSERT_EQ(seen.size(), 3u);
    // Had the open transfer been kept, this would be UploadedNew with the path "a".
    EXPECT_EQ(seen[1].kind, Kind::TransferEnded);
    EXPECT_EQ(seen[1].path, "");
    EXPECT_EQ(seen[2].kind, Kind::PassCompleted);
}

// ---- the end of a run: was the service out of reach?

struct EndCase {
    // Names the row in a failure message, where the output itself would be too long to recognise.
    const char* what;
    std::string output;
    // True when the run is to be judged as ended by an unreachable service, false for any other
    // ending, including no output at all.
    bool network_end;
};

// Whole outputs as the real clients printed them here, offline.
const std::string kReal24MonitorOffline =
    "Notification (dbus) server not available, disabling\n"
    "Cannot connect to Microsoft OneDrive Service - Network Connection Issue\n\n"
    "ERROR: Microsoft OneDrive API returned an error with the following message:\n"
    "  Error Message:    Couldn't resolve host name on handle 561D2CEC0940\n"
    "Unable to reach Microsoft OneDrive API service at this point in time, re-trying network tests\n";
// Ends in an empty line after the last message, so the judgement cannot simply look at the final
// line of the output.
const std::string kReal24SyncOffline =
    "Cannot connect to Microsoft OneDrive Service - Network Connection Issue\n\n"
    "ERROR: Microsoft OneDrive API returned an error with the following message:\n"
    "  Error Message:    Couldn't resolve host name on handle 564C98AD77B0\n"
    "Unable to reach Microsoft OneDrive API service, unable to initialize application\n\n";
// The loss is surrounded by a warning and a generic API error, and the closing message has an
// "ERROR: " prefix that 2.4 does not print there. None of this may turn the verdict into an
// ordinary error.
const std::string kReal25Offline =
    "WARNING: Required environment variables required to enable GUI Notifications are not present\n"
    "Using IPv4 and IPv6 (if configured) for all network operations\n"
    "Attempting to contact Microsoft OneDrive Login Service\n"
    "Cannot connect to Microsoft OneDrive Service - Network Connection Issue: Couldn't resolve host name on handle "
    "5563B3B68360\n\n"
    "ERROR: Microsoft OneDrive API returned an error with the following message:\n"
    "  Error Message:    Couldn't resolve host name on handle 5563B3B68360\n\n"
    "ERROR: Unable to reach Microsoft OneDrive API service, unable to initialise application\n";

// Order within the output decides. A completed pass followed by an interruption is a network end,
// while an interruption followed by "restored" or by a completed pass is not, even if an unrelated
// upload error comes last. A neutral line after the loss, such as the one about retrying an API
// call, does not cancel it.
const EndCase kEnds[] = {
    {"2.4 monitor offline", kReal24MonitorOffline, true},
    {"2.4 one-off offline", kReal24SyncOffline, true},
    {"2.5 one-off offline", kReal25Offline, true},
    {"2.5 monitor losing the network",
     "Sync with Microsoft OneDrive is complete\n"
     "Internet connectivity to Microsoft OneDrive service has been interrupted .. re-trying in the background\n"
     "Retrying the respective Microsoft Graph API call for Internal Thread ID: 1 (Timestamp: 1) ...\n",
     true},
    {"2.5 monitor retrying its network tests",
     "Unable to reach the Microsoft OneDrive API service at this point in time, re-trying network tests based on "
     "applicable intervals\n",
     true},
    {"curl could not connect", "  Error Message:    Couldn't connect to server on handle 55D4\n", true},
    {"the last word is the service is back",
     "Internet connectivity to Microsoft OneDrive service has been interrupted .. re-trying in the background\n"
     "Internet connectivity to Microsoft OneDrive service has been restored\n"
     "ERROR: Unable to upload this file: Docs/locked.xlsx\n",
     false},
    {"a pass completed after the loss",
     "Cannot connect to Microsoft OneDrive Service - Network Connection Issue\n"
     "Sync with OneDrive is complete\n",
     false},
    {"a real error", "ERROR: Unable to create the configured local 'sync_dir' directory: /x\n", false},
    {"a second instance",
     "ERROR: onedrive application is already running - check system process list for active application "
     "instances\n",
     false},
    {"a malformed configuration", "Malformed config line: skip_dir = A\n", false},
    {"nothing", "", false},
};

// Carries a whole output per test, where ClassifyLine carries a single line.
class NetworkEnd : public ::testing::TestWithParam<EndCase> {};

TEST_P(NetworkEnd, Judged)
{
    EXPECT_EQ(is_network_end(GetParam().output), GetParam().network_end) << GetParam().what;
}

INSTANTIATE_TEST_SUITE_P(RealOutputs, NetworkEnd, ::testing::ValuesIn(kEnds));

// Looks at a line with no regard to what came before or after, unlike is_network_end, which weighs
// later lines against earlier ones.
TEST(SaysNetworkLost, OneLineAtATime)
{
    for (const char* lost : {"Cannot connect to Microsoft OneDrive Service - Network Connection Issue",
                             "Unable to reach Microsoft OneDrive API service, unable to initialize application",
                             "Could not connect to server",
                             "Internet connectivity to Microsoft OneDrive service has been interrupted .. re-trying "
                             "in the background"})
        EXPECT_TRUE(says_network_lost(lost)) << lost;
    // Lines that are close to a loss but do not state one: the news that the service is back, the
    // general heading printed above an API error, and a connectivity test that is merely
    // announced. The heading appears in the offline outputs above, yet it does not name the cause.
    for (const char* not_lost : {"Internet connectivity to Microsoft OneDrive service has been restored",
                                 "ERROR: Microsoft OneDrive API returned an error with the following message:",
                                 "Testing network to ensure network connectivity to Microsoft OneDrive Service"})
        EXPECT_FALSE(says_network_lost(not_lost)) << not_lost;
}

}  // namespace
