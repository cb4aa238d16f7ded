#include "core/activity_log.h"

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

ActivityEvent event(Kind kind, const std::string& path = {}, const std::string& text = {}, std::int64_t time = 0)
{
    ActivityEvent made = of(kind);
    made.path = path;
    made.text = text;
    made.unix_time = time;
    return made;
}

std::vector<ActivityEvent> downloads(int first, int count)
{
    std::vector<ActivityEvent> batch;
    for (int i = first; i < first + count; ++i)
        batch.push_back(event(Kind::Downloaded, "f" + std::to_string(i), {}, i));
    return batch;
}

// The log with a record of every batch it announced.
class ActivityLogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_log.signal_added.connect([this](const std::vector<ActivityEvent>& batch) { m_announced.push_back(batch); });
    }

    std::vector<std::string> paths_newest_first() const
    {
        std::vector<std::string> paths;
        for (const auto& e : m_log.newest_first())
            paths.push_back(e.path);
        return paths;
    }

    ActivityLog m_log{5};
    std::vector<std::vector<ActivityEvent>> m_announced;
};

TEST_F(ActivityLogTest, BatchesAreAnnouncedOnceAndReadNewestFirst)
{
    m_log.add(downloads(0, 2));
    m_log.add({});  // nothing to say: no announcement
    m_log.add(downloads(2, 1));
    ASSERT_EQ(m_announced.size(), 2u);
    EXPECT_EQ(m_announced[0].size(), 2u);
    EXPECT_EQ(m_announced[0][0].path, "f0");  // a batch is announced oldest first
    EXPECT_EQ(m_announced[1][0].path, "f2");
    EXPECT_EQ(paths_newest_first(), (std::vector<std::string>{"f2", "f1", "f0"}));
    EXPECT_EQ(m_log.newest(0).path, "f2");
    EXPECT_EQ(m_log.newest(2).path, "f0");
}

// However the events arrive, the ring never holds more than its capacity and
// always holds the newest.
TEST_F(ActivityLogTest, RingKeepsTheNewestUpToItsCapacity)
{
    struct Case {
        std::vector<int> batch_sizes;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {{5}, {"f4", "f3", "f2", "f1", "f0"}},
        {{3, 3}, {"f5", "f4", "f3", "f2", "f1"}},
        {{1, 1, 1, 1, 1, 1, 1}, {"f6", "f5", "f4", "f3", "f2"}},
        {{12}, {"f11", "f10", "f9", "f8", "f7"}},  // a batch larger than the ring
        {{2, 9}, {"f10", "f9", "f8", "f7", "f6"}},
    };
    for (const Case& c : cases) {
        ActivityLog log(5);
        std::vector<std::size_t> announced_sizes;
        log.signal_added.connect([&](const std::vector<ActivityEvent>& b) { announced_sizes.push_back(b.size()); });
        int next = 0;
        for (int size : c.batch_sizes) {
            log.add(downloads(next, size));
            next += size;
            EXPECT_LE(log.size(), 5u);
        }
        std::vector<std::string> paths;
        for (const auto& e : log.newest_first())
            paths.push_back(e.path);
        EXPECT_EQ(paths, c.expected);
        // What is announced is what was kept, so a view mirroring the
        // announcements holds exactly the ring.
        for (std::size_t size : announced_sizes)
            EXPECT_LE(size, 5u);
    }
}

TEST(ActivityLogCapacity, DefaultHoldsAThousand)
{
    ActivityLog log;
    EXPECT_EQ(log.capacity(), 1000u);
    for (int i = 0; i < 3; ++i)
        log.add(downloads(i * 700, 700));
    EXPECT_EQ(log.size(), 1000u);
    EXPECT_EQ(log.newest(0).path, "f2099");
    EXPECT_EQ(log.newest(999).path, "f1100");
    log.clear();
    EXPECT_TRUE(log.empty());
}

// An error carries the client's lines before it, bounded and redacted; the
// events that need no explanation carry nothing.
TEST_F(ActivityLogTest, ErrorsCarryTheRecentLinesRedacted)
{
    std::string output;
    for (int i = 0; i < 30; ++i)
        output += "Downloading file: f" + std::to_string(i) + " ... done\n";
    output += "Paste redirect URI here: https://login.microsoftonline.com/common/oauth2/nativeclient?code=M.C507_BAY"
              ".2.U.7c3b1f2e-4a5d\n";
    output += "Authorization: bearer EwBwA8l6BAAUkWhN1mtv7w/ab+cdEFG\n";
    const std::string error_line = "ERROR: You will need to issue a --reauth and re-authorise this client to obtain a "
                                   "fresh auth token.";
    output += error_line + "\n";
    m_log.note_output(output.substr(0, 100));  // arrives in pieces
    m_log.note_output(output.substr(100));
    m_log.add({event(Kind::Downloaded, "f29"), event(Kind::SignInNeeded, {}, error_line)});

    EXPECT_EQ(m_log.newest(1).details, "");
    const std::string& details = m_log.newest(0).details;
    EXPECT_NE(details.find(error_line), std::string::npos) << details;
    EXPECT_NE(details.find("nativeclient?code=[hidden]"), std::string::npos) << details;
    EXPECT_NE(details.find("bearer [hidden]"), std::string::npos) << details;
    EXPECT_EQ(details.find("M.C507"), std::string::npos) << details;
    EXPECT_EQ(details.find("EwBwA8"), std::string::npos) << details;
    // The last twenty lines, with the mark that earlier ones were left out.
    EXPECT_EQ(details.rfind("...\n", 0), 0u) << details;
    EXPECT_NE(details.find("f13 ... done"), std::string::npos) << details;
    EXPECT_EQ(details.find("f12 ... done"), std::string::npos) << details;
    EXPECT_EQ(m_announced.back()[1].details, details);
}

TEST_F(ActivityLogTest, DetailsOfEventsThatBringTheirOwnOrFindNoOutput)
{
    // A failed run explained by its own output, which was not fed to the log.
    ActivityEvent failed = event(Kind::RunFailed);
    failed.count = 1;
    failed.details = "Starting a sync with Microsoft OneDrive\nrefresh_token=M.R3_BAY.-CdN!x*y$z\n";
    // An error with no output given at all: its own line is its details.
    ActivityEvent error = event(Kind::Error, {}, "ERROR: Microsoft OneDrive API returned an error");
    // A warning is not asked "why?": its details are dropped.
    ActivityEvent warning = event(Kind::Warning, {}, "WARNING: x");
    warning.details = "something";
    m_log.add({failed, error, warning});

    EXPECT_EQ(m_log.newest(2).details, "Starting a sync with Microsoft OneDrive\nrefresh_token=[hidden]\n");
    EXPECT_EQ(m_log.newest(1).details, "ERROR: Microsoft OneDrive API returned an error");
    EXPECT_EQ(m_log.newest(0).details, "");
}

TEST(ActivityLogDetails, KindsThatCarryDetails)
{
    for (Kind kind : {Kind::Error, Kind::RunFailed, Kind::SignInNeeded})
        EXPECT_TRUE(ActivityLog::carries_details(kind));
    for (Kind kind : {Kind::Downloaded, Kind::PassCompleted, Kind::Warning, Kind::Offline, Kind::Resync})
        EXPECT_FALSE(ActivityLog::carries_details(kind));
}

// A client printing one endless line keeps the log's memory bounded.
TEST(ActivityLogDetails, LongLinesStayBounded)
{
    ActivityLog log;
    const std::string chunk(64 * 1024, 'x');
    for (int i = 0; i < 20; ++i)
        log.note_output(chunk);
    log.add({event(Kind::Error, {}, "ERROR: boom")});
    EXPECT_LE(log.newest(0).details.size(), ActivityLog::detail_bytes + 64);
    EXPECT_NE(log.newest(0).details.find("ERROR: boom"), std::string::npos);
}

}  // namespace
