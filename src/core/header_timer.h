#pragma once

#include "core/sync_state.h"

#include <sigc++/connection.h>
#include <sigc++/signal.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

// Keeps the activity header's text current: it announces the text when the
// state changes and, while running (the window is shown), wakes once when
// the relative time next changes ("1 minute ago" to "2 minutes ago"), never
// more often than that, and not at all while hidden or when the text cannot
// change by time alone.
class HeaderTimer {
public:
    // Milliseconds since the epoch; g_get_real_time by default.
    using Clock = std::function<std::int64_t()>;

    explicit HeaderTimer(Clock clock = {});
    ~HeaderTimer();
    HeaderTimer(const HeaderTimer&) = delete;
    HeaderTimer& operator=(const HeaderTimer&) = delete;

    void set_state(const SyncState& state);
    // The window was shown: the text is announced afresh and kept current.
    void start();
    // The window was hidden: no more wake-ups until the next start.
    void stop();

    bool running() const { return m_running; }
    std::string text() const;
    // The delay of the wake-up now arranged, if any (for tests).
    std::optional<std::int64_t> scheduled_delay_ms() const { return m_scheduled_delay_ms; }

    sigc::signal<void, const std::string&> signal_text;

private:
    void announce();
    void schedule();
    bool on_timeout();

    Clock m_clock;
    SyncState m_state;
    bool m_running = false;
    std::string m_last_text;
    std::optional<std::int64_t> m_scheduled_delay_ms;
    sigc::connection m_timeout;
};
