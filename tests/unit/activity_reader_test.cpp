/*
 * Feeds recorded client output to an ActivityReader and compares the events it returns with lists
 * written by hand. Each entry of the kLogs table pairs a log with its events, and the
 * parameterised test reads that log in pieces, since the reader must carry unfinished lines and
 * other state from one read to the next. Two plain tests then cover the time an event is given and
 * what reset() forgets. The two operators stand outside the unnamed namespace, next to the type
 * they serve, so that googletest finds them when it compares and prints events.
 */
#include "core/activity_reader.h"

#include <gtest/gtest.h>

#include <ostream>
#include <random>
#include <string>
#include <tuple>
#include <vector>

using Event = ActivityEvent::Kind;

// Events compare by what the view shows; the time is checked on its own.
bool operator==(const ActivityEvent& a, const ActivityEvent& b)
{
    // The time is left out because the same event gets a different one depending on where the log
    // was cut: with the cut before its newline it is read at 2000, with the cut after it at 1000.
    // Comparing times here would make the cutting test fail for correct events.
    return std::tie(a.kind, a.path, a.text, a.count) == std::tie(b.kind, b.path, b.text, b.count);
}

// Without this operator googletest would show an event as raw bytes. The kind is printed as its
// number, so a failure message has to be read against the order of the enumerators.
std::ostream& operator<<(std::ostream& out, const ActivityEvent& e)
{
    return out << "{" << static_cast<int>(e.kind) << ", '" << e.path << "', '" << e.text << "', " << e.count << "}";
}

namespace {

// Log lines may name a file by its whole path below this folder, and the events must hold it
// relative: "/home/u/OneDrive/Photos/a.jpg" in the log is expected as "Photos/a.jpg".
const std::string kSyncDir = "/home/u/OneDrive";

// These three builders fill ActivityEvent by position, so a member added in the middle or moved
// there has to be followed here. The time stays 0, which operator== ignores.
ActivityEvent file(Event kind, std::string path) { return {kind, 0, std::move(path), {}, 0, {}}; }
ActivityEvent pass(int count) { return {Event::PassCompleted, 0, {}, {}, count, {}}; }
ActivityEvent said(Event kind, std::string text) { return {kind, 0, {}, std::move(text), 0, {}}; }

struct LogCase {
    // Becomes the last part of the test's name, so it may hold only letters, digits and
    // underscores and must differ from the other names in the table.
    const char* name;
    std::string log;
    // Compared element by element, so the order counts as well as the content. An empty list
    // demands that the log gives no event at all.
    std::vector<ActivityEvent> events;
};

// The count in pass() is the number of changes since the pass began. In v25_pass two downloads,
// two uploads and two deletions make 6; the 45% progress line, the failed upload and the new
// directory add nothing. In v24_pass the upload of newfile.txt is announced on one line and
// finished by a bare "done." two lines later, and counts once among the 5, while the "Moving" line
// gives no event. In the offline cases a repeated network line is dropped until a line says that
// the connection is back.
const LogCase kLogs[] = {
    {"v25_pass",
     "Starting a sync with Microsoft OneDrive\n"
     "Fetching items from the OneDrive API for Drive ID: b!x ....\n"
     "Number of items to download from Microsoft OneDrive: 2\n"
     "Downloading: Videos/big.mp4 ... 45%  |  ETA    00:00:09\n"
     "Downloading file: Videos/big.mp4 ... done\n"
     "Downloading file: /home/u/OneDrive/Photos/a.jpg ... done\n"
     "Uploading new file: Docs/new.odt ... done\n"
     "Uploading modified file: Docs/plan.md ... done\n"
     "Uploading new file: Docs/huge.bin ... failed!\n"
     "Deleting local file: Old/notes.txt\n"
     "Deleting item from Microsoft OneDrive: Trash/x.txt\n"
     "Creating local directory: ./Photos/2026\n"
     "Sync with Microsoft OneDrive is complete\n",
     {file(Event::Downloaded, "Videos/big.mp4"), file(Event::Downloaded, "Photos/a.jpg"),
      file(Event::Uploaded, "Docs/new.odt"), file(Event::Uploaded, "Docs/plan.md"),
      file(Event::DeletedLocally, "Old/notes.txt"), file(Event::DeletedOnline, "Trash/x.txt"), pass(6)}},
    // It says twice that a pass found nothing: one pass, one event.
    {"v25_empty_pass_counts_nothing_once",
     "Starting a sync with Microsoft OneDrive\n"
     "No changes or items that can be applied were discovered while processing the data received from Microsoft "
     "OneDrive\n"
     "Sync with Microsoft OneDrive is complete\n",
     {pass(0)}},
    {"v25_check_after_a_pass_is_a_pass_of_its_own",
     "Starting a sync with Microsoft OneDrive\n"
     "Uploading new file: a ... done\n"
     "Sync with Microsoft OneDrive is complete\n"
     "Syncing changes from Microsoft OneDrive ...\n"
     "No changes or items that can be applied were discovered while processing the data received from Microsoft "
     "OneDrive\n"
     "Sync with Microsoft OneDrive is complete\n"
     "Sync with Microsoft OneDrive is complete\n"
     "Downloading file: b ... done\n"
     "Sync with Microsoft OneDrive is complete\n",
     {file(Event::Uploaded, "a"), pass(1), pass(0), file(Event::Downloaded, "b"), pass(1)}},
    {"v24_pass",
     "Starting a sync with OneDrive\n"
     "Syncing changes from OneDrive ...\n"
     "Downloading file Documents/Document.docx ... done.\n"
     "Uploading new file ./newfile.txt ... \n"
     "Uploading 100% |oooooooooooooooooooooooooooooooooooooooo| DONE IN 00:00:01\n"
     "done.\n"
     "Uploading modified file text_file2.txt ... done.\n"
     "Deleting item Documents/old.txt\n"
     "Deleting item from OneDrive: ./gone.txt\n"
     "Moving Pictures/a.jpg to Pictures/b.jpg\n"
     "Sync with OneDrive is complete\n",
     {file(Event::Downloaded, "Documents/Document.docx"), file(Event::Uploaded, "newfile.txt"),
      file(Event::Uploaded, "text_file2.txt"), file(Event::DeletedLocally, "Documents/old.txt"),
      file(Event::DeletedOnline, "gone.txt"), pass(5)}},
    {"a_pass_start_restarts_the_count",
     "Downloading file: a ... done\nStarting a sync with Microsoft OneDrive\nDownloading file: b ... done\n"
     "Sync with Microsoft OneDrive is complete\n",
     {file(Event::Downloaded, "a"), file(Event::Downloaded, "b"), pass(1)}},
    {"warnings_and_errors_keep_the_clients_words",
     "WARNING: D-Bus message bus daemon is not available; GUI notifications are disabled\n"
     "ERROR: Unable to upload this file: Docs/locked.xlsx  \r\n"
     "ERROR: You will need to issue a --reauth and re-authorise this client to obtain a fresh auth token.\n",
     {said(Event::Warning, "WARNING: D-Bus message bus daemon is not available; GUI notifications are disabled"),
      said(Event::Error, "ERROR: Unable to upload this file: Docs/locked.xlsx"),
      said(Event::Error,
           "ERROR: You will need to issue a --reauth and re-authorise this client to obtain a fresh auth token.")}},
    // The 2.5 monitor repeats its network lines at every retry: one event.
    {"v25_offline_monitor_is_one_offline_event",
     "Attempting to contact Microsoft OneDrive Login Service\n"
     "Cannot connect to Microsoft OneDrive Service - Network Connection Issue: Couldn't resolve host name on handle "
     "55D4\n\n"
     "ERROR: Microsoft OneDrive API returned an error with the following message:\n"
     "  Error Message:    Couldn't resolve host name on handle 55D4\n\n\n"
     "Unable to reach the Microsoft OneDrive API service at this point in time, re-trying network tests based on "
     "applicable intervals\n\n"
     "Attempting to contact Microsoft OneDrive Login Service\n"
     "Cannot connect to Microsoft OneDrive Service - Network Connection Issue: Couldn't resolve host name on handle "
     "55D4\n",
     {said(Event::Offline, "Cannot connect to Microsoft OneDrive Service - Network Connection Issue: Couldn't "
                           "resolve host name on handle 55D4"),
      said(Event::Error, "ERROR: Microsoft OneDrive API returned an error with the following message:")}},
    {"offline_again_after_the_network_came_back",
     "Internet connectivity to Microsoft OneDrive service has been interrupted .. re-trying in the background\n"
     "Internet connectivity to Microsoft OneDrive service has been interrupted .. re-trying in the background\n"
     "Internet connectivity to Microsoft OneDrive service has been restored\n"
     "Internet connectivity to Microsoft OneDrive service has been interrupted .. re-trying in the background\n",
     {said(Event::Offline,
           "Internet connectivity to Microsoft OneDrive service has been interrupted .. re-trying in the background"),
      said(Event::Offline,
           "Internet connectivity to Microsoft OneDrive service has been interrupted .. re-trying in the background")}},
    {"v24_offline_exit",
     "Cannot connect to Microsoft OneDrive Service - Network Connection Issue\n\n"
     "ERROR: Microsoft OneDrive API returned an error with the following message:\n"
     "  Error Message:    Couldn't resolve host name on handle 564C\n"
     "Unable to reach Microsoft OneDrive API service, unable to initialize application\n",
     {said(Event::Offline, "Cannot connect to Microsoft OneDrive Service - Network Connection Issue"),
      said(Event::Error, "ERROR: Microsoft OneDrive API returned an error with the following message:")}},
    {"lines_that_give_no_event",
     "OneDrive synchronisation interval (seconds): 300\nUploading: Docs/x ... 5%\nDownloading file: a ... \n"
     "Received termination signal, attempting to cleanly shutdown application\n",
     {}},
};

class ReadEvents : public ::testing::TestWithParam<LogCase> {};

// Every way of cutting the log in two, and a random cut into many pieces,
// gives the same events.
TEST_P(ReadEvents, SameEventsWhereverTheLogIsCut)
{
    const LogCase& c = GetParam();
    // The bound is inclusive, so the first and the last round hand over an empty piece, which must
    // neither give an event nor disturb the text read before or after it.
    for (std::size_t cut = 0; cut <= c.log.size(); ++cut) {
        ActivityReader reader(kSyncDir);
        auto events = reader.read(std::string_view(c.log).substr(0, cut), 1000);
        for (auto& more : reader.read(std::string_view(c.log).substr(cut), 2000))
            events.push_back(std::move(more));
        // ASSERT rather than EXPECT: one wrong event would otherwise be reported again for
        // hundreds of cuts. The cut in the message is the byte offset to try again.
        ASSERT_EQ(events, c.events) << c.name << " cut at " << cut;
    }
    // The fixed seed gives the same pieces on every run, so a failure here can be repeated.
    std::mt19937 random(5);
    ActivityReader reader(kSyncDir);
    std::vector<ActivityEvent> events;
    for (std::size_t at = 0; at < c.log.size();) {
        // Pieces are 1 to 9 bytes long, and the minimum of 1 is what lets the loop end. The last
        // piece may ask for more than is left: at byte 97 of a 100-byte log with size 8, substr()
        // gives the 3 remaining bytes, and the position then moves to 105, past the end.
        const std::size_t size = 1 + random() % 9;
        for (auto& more : reader.read(std::string_view(c.log).substr(at, size), 0))
            events.push_back(std::move(more));
        at += size;
    }
    EXPECT_EQ(events, c.events) << c.name;
}

// The prefix makes this suite BothSeries/ReadEvents, so the plain tests below, under ReadEvents
// alone, form a suite of their own and take no parameter.
INSTANTIATE_TEST_SUITE_P(BothSeries, ReadEvents, ::testing::ValuesIn(kLogs),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ReadEvents, StampedWithTheTimeTheirLineCompleted)
{
    ActivityReader reader(kSyncDir);
    // The path can already be read, but the line has no newline yet, so nothing may be reported.
    // The 100 of this read is forgotten and the event takes the 160 of the read that ends the
    // line.
    EXPECT_TRUE(reader.read("Downloading file: a ... do", 100).empty());
    const auto events = reader.read("ne\n", 160);
    // Has to stop the test, because the next line would otherwise index an empty vector.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].unix_time, 160);
}

TEST(ReadEvents, ResetStartsANewRun)
{
    ActivityReader reader(kSyncDir);
    // Leaves four things behind for reset() to clear: a counted download, an offline state already
    // told, a 2.4 upload waiting for its "done.", and the half line for c.
    reader.read("Downloading file: a ... done\nCannot connect to Microsoft OneDrive Service - Network Connection "
                "Issue\nUploading new file ./b ... \nDownloading file: c ... do",
                0);
    reader.reset();
    // Opens with "done." because that would complete either leftover: joined to the half line it
    // would end c's line, and on its own it would finish the upload of b. The closing line then
    // has to report 0, as this run transferred nothing.
    const auto events = reader.read("done.\nCannot connect to Microsoft OneDrive Service - Network Connection "
                                    "Issue\nSync with OneDrive is complete\n",
                                    0);
    // No half line joined, no 2.4 transfer finished, offline told again, and
    // the earlier run's download not counted in this run's pass.
    EXPECT_EQ(events, (std::vector<ActivityEvent>{
                          said(Event::Offline, "Cannot connect to Microsoft OneDrive Service - Network Connection Issue"),
                          pass(0)}));
}

}  // namespace
