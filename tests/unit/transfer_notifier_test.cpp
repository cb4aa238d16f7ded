#include "core/transfer_notifier.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

#include <optional>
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

// A notifier on a clock the test moves, with its timer recorded instead of
// armed, and the notifications it sent.
class Notifier : public ::testing::Test {
protected:
    Notifier()
        : m_notifier([this] { return m_enabled; },
                     TransferNotifier::Hooks{[this] { return m_now_ms; },
                                             [this](std::int64_t delay) {
                                                 m_scheduled.push_back(delay);
                                                 m_due_ms = m_now_ms + delay;
                                             }})
    {
        m_notifier.signal_notify.connect([this](const std::string& text) { m_sent.push_back(text); });
    }

    // One pass with `downloads` downloads and `uploads` uploads, at `at_s`.
    void pass(int at_s, int downloads, int uploads = 0)
    {
        m_now_ms = at_s * 1000;
        std::vector<ActivityEvent> batch;
        for (int i = 0; i < downloads; ++i)
            batch.push_back(of(Kind::Downloaded));
        for (int i = 0; i < uploads; ++i)
            batch.push_back(of(Kind::Uploaded));
        ActivityEvent completed = of(Kind::PassCompleted);
        completed.count = downloads + uploads;
        batch.push_back(completed);
        m_notifier.take(batch);
    }

    // The scheduled call, made when it is due.
    void run_timer()
    {
        ASSERT_FALSE(m_scheduled.empty());
        m_now_ms = m_due_ms;
        m_scheduled.clear();
        m_notifier.flush();
    }

    bool m_enabled = true;
    std::int64_t m_now_ms = 0;
    std::int64_t m_due_ms = 0;  // when the last scheduled call is due
    std::vector<std::int64_t> m_scheduled;
    std::vector<std::string> m_sent;
    TransferNotifier m_notifier;
};

TEST_F(Notifier, OnePerPassThatChangedSomething)
{
    pass(100, 12, 3);
    EXPECT_EQ(m_sent, (std::vector<std::string>{"12 files downloaded, 3 uploaded"}));
    pass(200, 0);  // a pass that changed nothing says nothing
    pass(300, 1);
    EXPECT_EQ(m_sent, (std::vector<std::string>{"12 files downloaded, 3 uploaded", "1 file downloaded"}));
    EXPECT_TRUE(m_scheduled.empty());
}

// Files arriving over several batches belong to the pass that completes
// after them, not to one notification each.
TEST_F(Notifier, FilesOverManyBatchesMakeOneNotification)
{
    for (int i = 0; i < 50; ++i)
        m_notifier.take({of(Kind::Downloaded)});
    EXPECT_TRUE(m_sent.empty());
    m_notifier.take({of(Kind::Uploaded), of(Kind::PassCompleted), of(Kind::Uploaded)});
    EXPECT_EQ(m_sent, (std::vector<std::string>{"50 files downloaded, 1 uploaded"}));
    pass(1000, 0);  // the upload after the completion was in the next pass
    EXPECT_EQ(m_sent.back(), "1 file uploaded");
}

// Passes within the minute after a notification are held and summed, and
// sent together when the minute is over.
TEST_F(Notifier, AtMostOneAMinuteWithTheRestSummed)
{
    pass(0, 1);
    pass(10, 2);
    pass(40, 0, 5);
    EXPECT_EQ(m_sent.size(), 1u);
    EXPECT_TRUE(m_notifier.holding());
    ASSERT_EQ(m_scheduled, (std::vector<std::int64_t>{50 * 1000}));  // one timer, for the end of the minute
    run_timer();
    EXPECT_EQ(m_sent, (std::vector<std::string>{"1 file downloaded", "2 files downloaded, 5 uploaded"}));
    EXPECT_FALSE(m_notifier.holding());

    // The minute now counts from the held notification (sent at 60 s).
    pass(110, 1);
    EXPECT_EQ(m_sent.size(), 2u);
    ASSERT_EQ(m_scheduled, (std::vector<std::int64_t>{10 * 1000}));
    run_timer();
    EXPECT_EQ(m_sent.back(), "1 file downloaded");
    pass(181, 4);  // over a minute after the last: at once
    EXPECT_EQ(m_sent.back(), "4 files downloaded");
    EXPECT_TRUE(m_scheduled.empty());
}

TEST_F(Notifier, TimerFiringEarlyWaitsForTheMinute)
{
    pass(0, 1);
    pass(30, 1);
    ASSERT_EQ(m_scheduled.size(), 1u);
    m_scheduled.clear();
    m_now_ms = 59 * 1000;
    m_notifier.flush();
    EXPECT_EQ(m_sent.size(), 1u);
    EXPECT_EQ(m_scheduled, (std::vector<std::int64_t>{1000}));
    run_timer();
    EXPECT_EQ(m_sent.size(), 2u);
}

TEST_F(Notifier, NothingSentOrHeldWhileSwitchedOff)
{
    m_enabled = false;
    pass(0, 3);
    EXPECT_TRUE(m_sent.empty());
    EXPECT_FALSE(m_notifier.holding());
    // Switched on: what happened while it was off is not told later.
    m_enabled = true;
    pass(10, 1);
    EXPECT_EQ(m_sent, (std::vector<std::string>{"1 file downloaded"}));

    // Held when switched off: dropped, not sent.
    pass(20, 2);
    ASSERT_TRUE(m_notifier.holding());
    m_enabled = false;
    run_timer();
    EXPECT_EQ(m_sent.size(), 1u);
    EXPECT_FALSE(m_notifier.holding());
}

// The default timer is a real GLib timeout on the main loop.
TEST(TransferNotifierTimer, HeldPassIsSentByTheMainLoop)
{
    std::int64_t now_ms = 0;
    TransferNotifier notifier([] { return true; }, TransferNotifier::Hooks{[&now_ms] { return now_ms; }, {}});
    std::vector<std::string> sent;
    notifier.signal_notify.connect([&sent](const std::string& text) { sent.push_back(text); });
    notifier.take({of(Kind::Uploaded), of(Kind::PassCompleted)});
    now_ms = TransferNotifier::min_interval_ms - 20;  // the next pass ends 20 ms before the minute is over
    notifier.take({of(Kind::Uploaded), of(Kind::PassCompleted)});
    ASSERT_EQ(sent.size(), 1u);
    now_ms = TransferNotifier::min_interval_ms;
    EXPECT_TRUE(test_support::run_main_loop_until([&sent] { return sent.size() == 2; }, 5000));
    EXPECT_EQ(sent.back(), "1 file uploaded");
}

}  // namespace
