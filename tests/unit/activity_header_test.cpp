#include "core/activity_header.h"
#include "core/header_timer.h"

#include <glib.h>
#include <glibmm/datetime.h>
#include <gtest/gtest.h>

#include "support/test_support.h"

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace {

using Phase = SyncState::Phase;
const std::string kDash = " \u2014 ";
constexpr std::int64_t kThen = 1700000000;  // a pass that completed

SyncState up_to_date(std::optional<std::int64_t> last_pass = kThen)
{
    SyncState state;
    state.phase = Phase::UpToDate;
    state.last_pass_unix = last_pass;
    return state;
}

struct RelativeCase {
    std::int64_t elapsed_s;
    const char* expected;
};

class RelativeTime : public ::testing::TestWithParam<RelativeCase> {};

TEST_P(RelativeTime, WordsTheTimeSinceThePass)
{
    EXPECT_EQ(activity_header::relative_time(kThen, kThen + GetParam().elapsed_s), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, RelativeTime,
                         ::testing::Values(RelativeCase{-300, "just now"},  // the clock was set back
                                           RelativeCase{0, "just now"}, RelativeCase{59, "just now"},
                                           RelativeCase{60, "1 minute ago"}, RelativeCase{119, "1 minute ago"},
                                           RelativeCase{120, "2 minutes ago"}, RelativeCase{3599, "59 minutes ago"},
                                           RelativeCase{3600, "1 hour ago"}, RelativeCase{7199, "1 hour ago"},
                                           RelativeCase{7200, "2 hours ago"}, RelativeCase{86399, "23 hours ago"}));

// From a day on, the date in the locale's form (here the C locale's).
TEST(RelativeTimeDate, OlderPassesShowTheirDate)
{
    g_setenv("TZ", "UTC", TRUE);
    tzset();
    EXPECT_EQ(activity_header::relative_time(kThen, kThen + 86400), "on 11/14/23");
    EXPECT_EQ(activity_header::relative_time(kThen, kThen + 400 * 86400), "on 11/14/23");
}

struct HeaderCase {
    const char* name;
    SyncState state;
    std::int64_t now;
    std::string expected;
};

SyncState with(Phase phase, void (*fill)(SyncState&) = nullptr)
{
    SyncState state;
    state.phase = phase;
    if (fill)
        fill(state);
    return state;
}

TEST(HeaderText, EveryStateInWords)
{
    const HeaderCase cases[] = {
        {"up to date", up_to_date(), kThen + 120, "Up to date" + kDash + "last synced 2 minutes ago"},
        {"just synced", up_to_date(), kThen + 5, "Up to date" + kDash + "last synced just now"},
        {"no pass yet", up_to_date(std::nullopt), kThen, "Up to date"},
        {"counted items",
         with(Phase::Syncing,
              [](SyncState& s) {
                  s.items_done = 14;
                  s.items_total = 230;
                  s.current_item = "Documents/report.odt";
              }),
         kThen, "Syncing 14 of 230 items"},
        {"one item", with(Phase::Syncing, [](SyncState& s) { s.items_total = 1; }), kThen, "Syncing 0 of 1 item"},
        {"a named item",
         with(Phase::Syncing, [](SyncState& s) { s.current_item = "Documents/report.odt"; }), kThen,
         "Syncing Documents/report.odt"},
        {"error",
         with(Phase::Error,
              [](SyncState& s) {
                  s.message = "the client exited with code 1";
                  s.exit_code = 1;
                  s.last_pass_unix = kThen;
              }),
         kThen + 60, "Sync stopped: the client exited with code 1"},
        {"paused", with(Phase::Paused, [](SyncState& s) { s.last_pass_unix = kThen; }), kThen + 60, "Paused"},
        {"offline", with(Phase::Offline), kThen, "Offline \u2014 waiting for the network"},
        {"signed out", with(Phase::SignedOut), kThen, "Not signed in"},
        {"starting", with(Phase::Starting), kThen, "Starting sync"},
    };
    for (const HeaderCase& c : cases)
        EXPECT_EQ(activity_header::header_text(c.state, c.now), c.expected) << c.name;
}

// The header wakes at the next change of its relative time and not before;
// a state whose text time cannot change needs no wake-up.
TEST(HeaderText, NextChangeDelay)
{
    struct Case {
        std::int64_t elapsed_ms;
        std::optional<std::int64_t> delay_ms;
    };
    const Case cases[] = {
        {0, 60000},           {59999, 1},           {60000, 60000},     {61500, 58500},
        {119999, 1},          {3599000, 1000},      {3600000, 3600000}, {3600001, 3599999},
        {86399000, 1000},     {86400000, std::nullopt}, {-5000, 65000},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(activity_header::next_change_delay_ms(up_to_date(), kThen * 1000 + c.elapsed_ms), c.delay_ms)
            << c.elapsed_ms;
        // Whatever the delay, the text does change when it is over, and not
        // a moment before.
        if (c.delay_ms) {
            const std::int64_t at = kThen * 1000 + c.elapsed_ms;
            const auto before = activity_header::header_text(up_to_date(), (at + *c.delay_ms - 1) / 1000);
            const auto after = activity_header::header_text(up_to_date(), (at + *c.delay_ms) / 1000);
            EXPECT_NE(before, after) << c.elapsed_ms;
        }
    }
    for (Phase phase : {Phase::Syncing, Phase::Paused, Phase::Error, Phase::Offline, Phase::Starting}) {
        SyncState state = up_to_date();
        state.phase = phase;
        EXPECT_EQ(activity_header::next_change_delay_ms(state, kThen * 1000 + 30000), std::nullopt);
    }
    EXPECT_EQ(activity_header::next_change_delay_ms(up_to_date(std::nullopt), kThen * 1000), std::nullopt);
}

// The timer on a clock the test moves: texts announced on start and on each
// new state, wake-ups only while running and only when the text can change.
TEST(HeaderTimerTest, AnnouncesAndSchedulesOnlyWhileRunning)
{
    std::int64_t now_ms = (kThen + 30) * 1000;
    HeaderTimer timer([&now_ms] { return now_ms; });
    std::vector<std::string> texts;
    timer.signal_text.connect([&texts](const std::string& text) { texts.push_back(text); });

    timer.set_state(up_to_date());
    EXPECT_TRUE(texts.empty());  // hidden: nothing announced, nothing scheduled
    EXPECT_EQ(timer.scheduled_delay_ms(), std::nullopt);

    timer.start();
    EXPECT_EQ(texts, (std::vector<std::string>{"Up to date" + kDash + "last synced just now"}));
    EXPECT_EQ(timer.scheduled_delay_ms(), 30000);

    now_ms = (kThen + 150) * 1000;
    timer.set_state(with(Phase::Paused));
    EXPECT_EQ(texts.back(), "Paused");
    EXPECT_EQ(timer.scheduled_delay_ms(), std::nullopt);
    timer.set_state(with(Phase::Paused));
    EXPECT_EQ(texts.size(), 2u);  // the same text is not announced twice

    timer.set_state(up_to_date());
    EXPECT_EQ(texts.back(), "Up to date" + kDash + "last synced 2 minutes ago");
    EXPECT_EQ(timer.scheduled_delay_ms(), 30000);

    timer.stop();
    EXPECT_EQ(timer.scheduled_delay_ms(), std::nullopt);
    timer.set_state(with(Phase::Offline));
    EXPECT_EQ(texts.size(), 3u);
    timer.start();  // shown again: the current text at once
    EXPECT_EQ(texts.back(), "Offline \u2014 waiting for the network");
}

// On the real clock and the main loop: the text moves on at the boundary.
TEST(HeaderTimerTest, WakesAtTheMinute)
{
    HeaderTimer timer;
    std::vector<std::string> texts;
    timer.signal_text.connect([&texts](const std::string& text) { texts.push_back(text); });
    const std::int64_t now_ms = g_get_real_time() / 1000;
    // The pass completed so that the minute is over in about 300 ms.
    SyncState state = up_to_date((now_ms - 59700 + 999) / 1000);
    timer.set_state(state);
    timer.start();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_NE(texts[0].find("just now"), std::string::npos);
    EXPECT_LE(*timer.scheduled_delay_ms(), 1300);
    EXPECT_TRUE(test_support::run_main_loop_until([&texts] { return texts.size() == 2; }, 5000));
    EXPECT_NE(texts.back().find("1 minute ago"), std::string::npos);
    EXPECT_GT(*timer.scheduled_delay_ms(), 58000);  // and sleeps for most of the next minute
}

}  // namespace
