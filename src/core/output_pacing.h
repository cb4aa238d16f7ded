#pragma once

#include <chrono>
#include <cstddef>

// When the reader of a child's output may wait before its next read. A
// client that prints line by line wakes the program for every line: a
// hundred files a second with their progress lines are over a hundred
// wake-ups, each parsed, told to every screen and painted. Waiting a little
// after a read that emptied the pipe lets the next read take all that came
// meanwhile in one piece. Only a trickle is waited for: while the output
// runs fast enough to fill a good part of the pipe during the wait, the
// client would stall on a full pipe, so every read follows at once as
// before.
class OutputPacing {
public:
    using Clock = std::chrono::steady_clock;
    // Below this many bytes read over about one wait, the output trickles.
    static constexpr std::size_t trickle_bytes = 16 * 1024;

    // A zero wait never waits.
    explicit OutputPacing(std::chrono::milliseconds wait = std::chrono::milliseconds(0));

    // A read of `bytes` where `asked` were asked for, at `now`: whether the
    // next read should wait wait() first.
    bool wait_after(std::size_t bytes, std::size_t asked, Clock::time_point now);
    std::chrono::milliseconds wait() const { return m_wait; }

private:
    std::chrono::milliseconds m_wait;
    // Bytes read lately, each fading away with the time since (by e every
    // wait), so that this is about what one wait's time brings.
    double m_recent = 0;
    Clock::time_point m_last{};
};
