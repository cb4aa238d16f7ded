// The merge of several accounts' activity: newest first across the logs,
// by reference into them, each log's own order kept.
#include "core/activity_feed.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using Place = ActivityFeed::Place;

// A log holding one event per second given, oldest first; the event's path
// names the log and the second, so a merge can be read back.
std::unique_ptr<ActivityLog> log_of(const std::string& name, const std::vector<std::int64_t>& seconds,
                                    std::size_t capacity = ActivityLog::default_capacity)
{
    auto log = std::make_unique<ActivityLog>(capacity);
    std::vector<ActivityEvent> batch;
    for (std::size_t i = 0; i < seconds.size(); ++i) {
        ActivityEvent event{};
        event.kind = ActivityEvent::Kind::Downloaded;
        event.unix_time = seconds[i];
        event.path = name + std::to_string(i);
        batch.push_back(event);
    }
    log->add(batch);
    return log;
}

std::vector<std::string> paths(const std::vector<std::unique_ptr<ActivityLog>>& logs, std::size_t limit)
{
    std::vector<const ActivityLog*> given;
    for (const auto& log : logs)
        given.push_back(log.get());
    std::vector<std::string> found;
    for (const Place& place : ActivityFeed::merge_newest(given, limit))
        found.push_back(given[place.log]->newest(place.index).path);
    return found;
}

TEST(ActivityFeedMerge, EventsComeNewestFirstAcrossTheLogs)
{
    struct Case {
        const char* what;
        std::vector<std::int64_t> a, b;
        std::size_t limit;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"interleaved", {10, 30, 50}, {20, 40}, 10, {"a2", "b1", "a1", "b0", "a0"}},
        {"one log after the other", {1, 2}, {5, 6}, 10, {"b1", "b0", "a1", "a0"}},
        // At the same second the earlier account's event comes first, and a
        // log's own order stands.
        {"same second", {7, 7}, {7}, 10, {"a1", "a0", "b0"}},
        {"limited to the newest", {10, 30, 50}, {20, 40}, 3, {"a2", "b1", "a1"}},
        {"one log empty", {}, {3, 4}, 10, {"b1", "b0"}},
        {"both empty", {}, {}, 10, {}},
        {"no room at all", {1}, {2}, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::unique_ptr<ActivityLog>> logs;
        logs.push_back(log_of("a", c.a));
        logs.push_back(log_of("b", c.b));
        EXPECT_EQ(paths(logs, c.limit), c.expected);
    }
}

// A ring that dropped its oldest events merges only what it still holds.
TEST(ActivityFeedMerge, ALogsDroppedEventsAreNotMerged)
{
    std::vector<std::unique_ptr<ActivityLog>> logs;
    logs.push_back(log_of("a", {1, 2, 3, 4}, 2));
    logs.push_back(log_of("b", {0}));
    EXPECT_EQ(paths(logs, 10), (std::vector<std::string>{"a3", "a2", "b0"}));
}

TEST(ActivityFeedMerge, ThreeLogsAndNoneIsLost)
{
    std::vector<std::unique_ptr<ActivityLog>> logs;
    logs.push_back(log_of("a", {1, 4, 9}));
    logs.push_back(log_of("b", {2, 3}));
    logs.push_back(log_of("c", {5, 6, 7, 8}));
    EXPECT_EQ(paths(logs, 100),
              (std::vector<std::string>{"a2", "c3", "c2", "c1", "c0", "a1", "b1", "b0", "a0"}));
}

}  // namespace
