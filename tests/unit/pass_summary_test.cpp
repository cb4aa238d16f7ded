/*
 * Feeds activity events to a PassSummary and checks the sentence it words, the counts behind it
 * and whether it reports a change. The helpers build a pass's list of file events and end it with
 * two kinds that must not count. Each table case counts the file events first and then the
 * completion event, whose own count shows in the text only when no file was named. The last test
 * adds two summaries and checks both the fields and the wording.
 */
#include "core/pass_summary.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Kind = ActivityEvent::Kind;

// An event of `kind` with nothing else set.
ActivityEvent of(ActivityEvent::Kind kind)
{
    ActivityEvent made{};
    made.kind = kind;
    return made;
}

std::vector<ActivityEvent> events(int downloaded, int uploaded, int deleted_locally, int deleted_online)
{
    std::vector<ActivityEvent> made;
    auto add = [&made](Kind kind, int n) {
        for (int i = 0; i < n; ++i)
            made.push_back(of(kind));
    };
    add(Kind::Downloaded, downloaded);
    add(Kind::Uploaded, uploaded);
    add(Kind::DeletedLocally, deleted_locally);
    add(Kind::DeletedOnline, deleted_online);
    // Events a summary ignores, among the file events.
    made.push_back(of(Kind::Warning));
    made.push_back(of(Kind::ExclusionChanged));
    return made;
}

struct SummaryCase {
    int downloaded, uploaded, deleted_locally, deleted_online;
    int pass_count;  // what the completed pass said it changed
    // Only the first item carries the word "file" or "files", and both kinds of deletion share one
    // number: 1 locally and 1 online give "2 files deleted".
    const char* expected;
};

class SummaryText : public ::testing::TestWithParam<SummaryCase> {};

TEST_P(SummaryText, CountsEachKindAndWordsIt)
{
    const SummaryCase& c = GetParam();
    PassSummary summary;
    summary.count(events(c.downloaded, c.uploaded, c.deleted_locally, c.deleted_online));
    ActivityEvent completed = of(Kind::PassCompleted);
    completed.count = c.pass_count;
    summary.count(completed);
    EXPECT_EQ(summary.text(), c.expected);
    // Only the case with all zeros expects an empty text and so no change; a pass count of 2
    // without any file must already count as a change.
    EXPECT_EQ(summary.changed_anything(), std::string(c.expected) != "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SummaryText,
    ::testing::Values(SummaryCase{12, 3, 0, 0, 15, "12 files downloaded, 3 uploaded"},
                      SummaryCase{1, 0, 0, 0, 1, "1 file downloaded"},
                      SummaryCase{0, 1, 0, 0, 1, "1 file uploaded"},
                      SummaryCase{0, 2, 0, 0, 2, "2 files uploaded"},
                      SummaryCase{0, 0, 1, 1, 2, "2 files deleted"},
                      SummaryCase{0, 0, 1, 0, 1, "1 file deleted"},
                      SummaryCase{2, 1, 1, 0, 4, "2 files downloaded, 1 uploaded, 1 deleted"},
                      SummaryCase{0, 1, 0, 3, 4, "1 file uploaded, 3 deleted"},
                      // Changes the pass counted without naming files.
                      SummaryCase{0, 0, 0, 0, 2, "2 changes synced"},
                      SummaryCase{0, 0, 0, 0, 1, "1 change synced"},
                      SummaryCase{1, 0, 0, 0, 3, "1 file downloaded"},
                      SummaryCase{0, 0, 0, 0, 0, ""}));

// Summaries of several passes add up; a pass's own count is not counted
// twice for the files it named.
TEST(PassSummary, PassesAddUp)
{
    PassSummary first, second;
    first.count(events(2, 0, 0, 0));
    ActivityEvent completed = of(Kind::PassCompleted);
    completed.count = 2;
    first.count(completed);
    second.count(events(1, 4, 0, 1));
    // The second pass names 1 + 4 + 1 = 6 files, just what its event says, so nothing is left over
    // for other_changes.
    completed.count = 6;
    second.count(completed);
    first += second;
    EXPECT_EQ(first.downloaded, 3);
    EXPECT_EQ(first.uploaded, 4);
    EXPECT_EQ(first.deleted, 1);
    EXPECT_EQ(first.other_changes, 0);
    EXPECT_EQ(first.text(), "3 files downloaded, 4 uploaded, 1 deleted");
}

}  // namespace
