/*
 * Checks how FailedItems turns the sync client's printed output into a pass: a failure count, the
 * items with direction and reason, and whether that set differs from the pass before. Text goes
 * through ClientLineStream, which splits and classifies it, and each line is handed to
 * FailedItems::take, whose events are gathered for the tests. Lines build up the pass reached by
 * current(); an ending line, or end_of_run() when none came, closes it and last_pass() then gives
 * it. State lives in the FailedItems object, so tests that compare passes feed one object several
 * times, in order.
 */
#include "core/failed_items.h"
#include "support/failed_items_lines.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

// gtest finds this printer through the namespace of its argument, so it stands outside the unnamed
// namespace below, where that lookup would miss it. An upload of a.txt with no reason prints as
// "{a.txt, up, }".
void PrintTo(const FailedItems::Item& item, std::ostream* out)
{
    *out << "{" << item.path << ", " << (item.direction == FailedItems::Direction::Upload ? "up" : "down") << ", "
         << item.reason << "}";
}

namespace {

using Direction = FailedItems::Direction;
using Event = FailedItems::Event;
using Item = FailedItems::Item;

using failed_items_lines::failed_pass_24;
using failed_items_lines::failed_pass_25;

// Feeds `output` as the supervisor does, through ClientLineStream (which
// joins 2.4's lone "failed!" to its transfer); the events in order, None left out.
std::vector<Event> feed(FailedItems& items, const std::string& output, const std::string& sync_dir = {})
{
    std::vector<Event> events;
    // A new stream for each call: an unfinished line does not carry over to the next call, so each
    // output should end with a line break. What has to last between calls is held in items.
    ClientLineStream stream;
    stream.feed(output, sync_dir, [&](const ClientLine& line, std::string_view text) {
        const Event event = items.take(line, text);
        if (event != Event::None)
            events.push_back(event);
    });
    return events;
}

TEST(FailedItems, ReadsTheNewerClientsFailedPass)
{
    FailedItems items("/home/ada/OneDrive");
    // Exactly one event for the whole pass; a second Closed here would mean that one failed pass
    // was told as two.
    EXPECT_EQ(feed(items, failed_pass_25), std::vector<Event>{Event::Closed});
    const auto& pass = items.last_pass();
    EXPECT_EQ(pass.count, 3);
    const std::vector<Item> expected{
        {"Projects/note0.txt", Direction::Download, "due to failed integrity checks"},
        {"Projects/note1.txt", Direction::Download, "due to failed integrity checks"},
        {"Projects/note2.txt", Direction::Download, "due to failed integrity checks"},
    };
    EXPECT_EQ(pass.items, expected);
    // No pass came before this one, so a first pass with failures counts as different.
    EXPECT_TRUE(items.last_differs());
}

// One client output and what must be read from it. The count and the items are checked apart
// because the client can announce more failures than it lists: UploadsWithReasons says 3 and names
// two.
struct PassCase {
    // Becomes the end of the gtest name, so it must be unique among the cases and hold only
    // letters and digits.
    const char* name;
    std::string output;
    long count;
    // Compared as a vector, so the order matters: items stand in the order in which their paths
    // first failed.
    std::vector<Item> items;
};

class FailedPass : public ::testing::TestWithParam<PassCase> {};

TEST_P(FailedPass, GivesItsItems)
{
    const PassCase& c = GetParam();
    FailedItems items("/home/ada/OneDrive");
    // The sync folder goes to the stream as well as to the object here, since some outputs are
    // those of a client that prints the folder's full path.
    const auto events = feed(items, c.output, "/home/ada/OneDrive");
    // Without this, CleanPass could succeed on a pass that never closed, as it expects a count of
    // 0 and no items. Only the presence of an event is asked, because some cases have more lines
    // after their summary.
    ASSERT_FALSE(events.empty());
    // Separate upload and download counts add up: 1 and 2 give 3 in CountsAfterTheSummary,
    // although one item is listed. With no count line the items are counted, so
    // OlderClientFailedCheck, with three failed attempts on two files, gives 2.
    EXPECT_EQ(items.last_pass().count, c.count);
    // Paths come out relative, "./big.iso" as "big.iso", and a reason printed on an earlier line
    // is joined to its item by path. The advice about logging verbosity is cut from the reason.
    EXPECT_EQ(items.last_pass().items, c.items);
}

// Each case runs under a name such as BothSeries/FailedPass.GivesItsItems/CleanPass, which can be
// given to --gtest_filter to run it alone.
INSTANTIATE_TEST_SUITE_P(
    BothSeries, FailedPass,
    ::testing::Values(
        // The line of the 2.5 documentation (business-shared-items.md) and the
        // summary of its usage.md; the reason line names the path first.
        PassCase{"ReadOnlyShare",
                 "Unable to download this file as this was shared as read-only without download permission: Files "
                 "Shared With Me/test user (testuser@mynasau3.onmicrosoft.com)/no_download_access.docx\n"
                 "ERROR: File failed to download. Increase logging verbosity to determine why.\n"
                 "Downloading file: Files Shared With Me/test user (testuser@mynasau3.onmicrosoft.com)/"
                 "no_download_access.docx ... failed!\n"
                 "Sync with Microsoft OneDrive has completed, however there are items that failed to sync.\n",
                 1,
                 {{"Files Shared With Me/test user (testuser@mynasau3.onmicrosoft.com)/no_download_access.docx",
                   Direction::Download,
                   "Unable to download this file as this was shared as read-only without download permission"}}},
        // Uploads, with 2.5.4's reasons (from its strings) and a count larger
        // than the items listed.
        PassCase{"UploadsWithReasons",
                 "Skipping uploading modified file: Budget.xlsx due to insufficient free space available on "
                 "Microsoft OneDrive\n"
                 "Unable to upload this modified file as this is currently checked out or locked for editing by "
                 "another user: Team/plan.docx\n"
                 "Uploading modified file: Team/plan.docx ... failed!\n"
                 "Failed items to upload to/from Microsoft OneDrive: 3\n"
                 "Failed to upload: Budget.xlsx\n"
                 "Failed to upload: Team/plan.docx\n"
                 "Sync with Microsoft OneDrive has completed, however there are items that failed to sync.\n",
                 3,
                 {{"Budget.xlsx", Direction::Upload, "due to insufficient free space available on Microsoft OneDrive"},
                  {"Team/plan.docx", Direction::Upload,
                   "Unable to upload this modified file as this is currently checked out or locked for editing by "
                   "another user"}}},
        // The counts after the summary, as the report shows them.
        PassCase{"CountsAfterTheSummary",
                 "Sync with Microsoft OneDrive has completed, however there are items that failed to sync.\n"
                 "Failed items to upload: 1\n"
                 "Failed to upload: a.txt\n"
                 "Failed items to download: 2\n",
                 3,
                 {{"a.txt", Direction::Upload, ""}}},
        // Listed items but no count, then a count after the summary: the
        // count is the client's, not added to the items listed.
        PassCase{"CountOnlyAfterTheSummary",
                 "Failed to upload: a.txt\nFailed to upload: b.txt\n"
                 "Sync with Microsoft OneDrive has completed, however there are items that failed to sync.\n"
                 "Failed items to upload: 2\n",
                 2,
                 {{"a.txt", Direction::Upload, ""}, {"b.txt", Direction::Upload, ""}}},
        // 2.4.23 has no summary: its " ... failed!" lines, then its end of pass.
        PassCase{"OlderClientFailedTransfers",
                 failed_pass_24,
                 2,
                 {{"Photos/a.jpg", Direction::Download, ""},
                  {"secret.txt", Direction::Upload,
                   "Skipping uploading this file as it cannot be read (file permissions or file corruption)"}}},
        // The real 2.4.23 here, its downloads failing their size check: no
        // end word, its error joined to the line (it tries each twice).
        PassCase{"OlderClientFailedCheck",
                 "Syncing changes and items from OneDrive ...\n"
                 "Creating local directory: ./Projects\n"
                 "Downloading file Projects/note0.txt ... ERROR: File download size mis-match. Increase logging "
                 "verbosity to determine why.\n"
                 "ERROR: File download hash mis-match. Increase logging verbosity to determine why.\n"
                 "INFO: Potentially add --disable-download-validation to work around this issue but downloaded data "
                 "integrity cannot be guaranteed.\n"
                 "Downloading file Projects/note1.txt ... ERROR: File download size mis-match. Increase logging "
                 "verbosity to determine why.\n"
                 "Uploading differences of /home/ada/OneDrive\n"
                 "Downloading file Projects/note0.txt ... ERROR: File download size mis-match. Increase logging "
                 "verbosity to determine why.\n"
                 "Sync with OneDrive is complete\n",
                 2,
                 {{"Projects/note0.txt", Direction::Download, "File download size mis-match."},
                  {"Projects/note1.txt", Direction::Download, "File download size mis-match."}}},
        // 2.4's long upload: the progress bar, then "failed!" on its own line.
        PassCase{"OlderClientLoneFailedWord",
                 "Uploading new file ./big.iso ... \nfailed!\nSync with OneDrive is complete\n", 1,
                 {{"big.iso", Direction::Upload, ""}}},
        // A clean pass closes with nothing failed.
        PassCase{"CleanPass",
                 "Starting a sync with Microsoft OneDrive\nUploading new file: a.txt ... done\n"
                 "Sync with Microsoft OneDrive is complete\n",
                 0, {}}),
    [](const auto& info) { return info.param.name; });

// Lines that speak of failure without being a failed item.
TEST(FailedItems, IgnoresLinesThatAreNotFailedItems)
{
    FailedItems items;
    // These share words with real failure lines, but the errors name no file, the .nosync line is
    // a deliberate skip and the upload ends in "done".
    feed(items, "ERROR: File failed to download. Increase logging verbosity to determine why.\n"
                "Skipping downloading item - .nosync found in parent folder & --check-for-nosync is enabled: x/y\n"
                "Failed to reach Microsoft OneDrive Login Service. HTTP status code: 501\n"
                "Uploading new file: a.txt ... done\n"
                "No changes or items that can be applied were discovered while processing the data received from "
                "Microsoft OneDrive\n");
    // No line above ends a pass, so the one still open is looked at, not last_pass().
    EXPECT_EQ(items.current().count, 0);
    EXPECT_TRUE(items.current().items.empty());
}

TEST(FailedItems, TellsOncePerChangeOfTheFailedSet)
{
    // One object for all the steps, since each result depends on the pass fed before it.
    FailedItems items;
    const std::string failing_a = "Starting a sync with Microsoft OneDrive\n"
                                  "Failed items to upload to/from Microsoft OneDrive: 1\n"
                                  "Failed to upload: a.txt\n"
                                  "Sync with Microsoft OneDrive has completed, however there are items that failed "
                                  "to sync.\n";
    // The same count as failing_a with another path, so comparing counts alone would not tell the
    // two apart.
    const std::string failing_b = "Starting a sync with Microsoft OneDrive\n"
                                  "Failed items to upload to/from Microsoft OneDrive: 1\n"
                                  "Failed to upload: b.txt\n"
                                  "Sync with Microsoft OneDrive has completed, however there are items that failed "
                                  "to sync.\n";
    const std::string clean = "Starting a sync with Microsoft OneDrive\nSync with Microsoft OneDrive is complete\n";

    struct Step {
        // A reference, so the strings above must outlive the steps array.
        const std::string& output;
        bool differs;
    };
    // Each pass is compared with the one just before it, not with all earlier ones: failing_b is
    // new again at the end because the clean pass came between.
    const Step steps[] = {
        {failing_a, true},   // first failure: tell
        {failing_a, false},  // the same item again: quiet
        {failing_a, false},
        {failing_b, true},   // another item: tell
        {clean, true},       // all well again (the caller tells nothing for an empty set)
        {failing_b, true},   // failing again after a clean pass: tell
    };
    // Counts from 0, so "step 3" in a failure message is the first failing_b.
    int step = 0;
    for (const Step& s : steps) {
        feed(items, s.output);
        EXPECT_EQ(items.last_differs(), s.differs) << "step " << step;
        ++step;
    }
}

TEST(FailedItems, ReportLinesAfterTheSummaryAmendTheSamePass)
{
    FailedItems items;
    // The same path twice makes one item; were it kept twice, the size checked below would be 3.
    feed(items, "Failed to upload: a.txt\nFailed to upload: a.txt\n"
                "Sync with Microsoft OneDrive has completed, however there are items that failed to sync.\n");
    // Comes after the summary with no new start line, so it joins the pass already closed instead
    // of opening another.
    feed(items, "Failed to upload: b.txt\n");
    EXPECT_EQ(items.last_pass().items.size(), 2u);
    // The next pass, failing the same two, is not new.
    const auto events = feed(items, "Starting a sync with Microsoft OneDrive\n"
                                    "Failed to upload: b.txt\nFailed to upload: a.txt\n"
                                    "Sync with Microsoft OneDrive has completed, however there are items that failed "
                                    "to sync.\n");
    EXPECT_EQ(events, std::vector<Event>{Event::Closed});
    // The two names come in the other order this time, b.txt before a.txt, so the comparison must
    // not depend on order. It also shows that b.txt, added late, was part of what is compared.
    EXPECT_FALSE(items.last_differs());
}

TEST(FailedItems, ARunCutShortClosesItsFailedItems)
{
    FailedItems items;
    // The output stops with no completion line, as when the client is ended midway, so the pass is
    // still open after this.
    feed(items, "Starting a sync with OneDrive\nUploading new file ./a.txt ... failed!\n");
    EXPECT_EQ(items.end_of_run(), Event::Closed);
    // No count line was printed; the 1 comes from the single failed transfer.
    EXPECT_EQ(items.last_pass().count, 1);
    // The pass was closed by the first call, so a second finds nothing open and a caller acting on
    // Closed does not act twice.
    EXPECT_EQ(items.end_of_run(), Event::None);
}

}  // namespace
