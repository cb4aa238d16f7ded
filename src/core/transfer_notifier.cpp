/*
 * Adds activity events to the summary of the current pass and, at the event that completes the
 * pass, moves that summary into a pending one. The pending summary goes out at once if the last
 * notification is at least min_interval_ms old, otherwise through one scheduled call of flush.
 * Both routes end in send, which empties it and starts the next interval.
 */
#include "core/transfer_notifier.h"

#include <glib.h>
#include <glibmm/main.h>

#include <algorithm>
#include <utility>

TransferNotifier::TransferNotifier(std::function<bool()> enabled) : TransferNotifier(std::move(enabled), Hooks{}) {}

TransferNotifier::TransferNotifier(std::function<bool()> enabled, Hooks hooks)
    : m_enabled(std::move(enabled)), m_hooks(std::move(hooks))
{
    if (!m_hooks.now_ms)
        m_hooks.now_ms = [] { return g_get_monotonic_time() / 1000; };
    if (!m_hooks.schedule)
        m_hooks.schedule = [this](std::int64_t delay_ms) {
            m_timeout.disconnect();
            m_timeout = Glib::signal_timeout().connect(
                [this] {
                    // Forgotten, not disconnected: flush may arrange the next
                    // call while this one still runs.
                    m_timeout = sigc::connection();
                    flush();
                    return false;
                },
                static_cast<unsigned>(std::max<std::int64_t>(delay_ms, 0) + 1));
        };
}

TransferNotifier::~TransferNotifier() { m_timeout.disconnect(); }

void TransferNotifier::take(const std::vector<ActivityEvent>& batch)
{
    for (const ActivityEvent& event : batch) {
        // Counted before the kind is looked at, so the completing event falls into the pass it
        // ends.
        m_current.count(event);
        if (event.kind == ActivityEvent::Kind::PassCompleted)
            pass_completed();
    }
}

void TransferNotifier::pass_completed()
{
    PassSummary pass = m_current;
    m_current = PassSummary{};
    if (!m_enabled()) {
        // Drops passes held earlier too, so switching on again does not announce old changes.
        m_pending = PassSummary{};
        return;
    }
    if (!pass.changed_anything())
        return;
    m_pending += pass;
    const std::int64_t now = m_hooks.now_ms();
    if (!m_last_sent_ms || now - *m_last_sent_ms >= min_interval_ms) {
        send();
        return;
    }
    if (!m_flush_scheduled) {
        m_flush_scheduled = true;
        // With the last one sent at 100000 and now 130000, the delay is 30000 ms.
        m_hooks.schedule(*m_last_sent_ms + min_interval_ms - now);
    }
}

void TransferNotifier::flush()
{
    m_flush_scheduled = false;
    // A pass ending just as the interval ran out may already have sent everything.
    if (!m_pending.changed_anything())
        return;
    if (!m_enabled()) {
        m_pending = PassSummary{};
        return;
    }
    const std::int64_t now = m_hooks.now_ms();
    if (m_last_sent_ms && now - *m_last_sent_ms < min_interval_ms) {
        // Called early (a timer's rounding): try again when it is due.
        m_flush_scheduled = true;
        m_hooks.schedule(*m_last_sent_ms + min_interval_ms - now);
        return;
    }
    send();
}

void TransferNotifier::send()
{
    const std::string text = m_pending.text();
    // Emptied before the signal, so a handler that calls back in cannot send the same changes
    // twice.
    m_pending = PassSummary{};
    m_last_sent_ms = m_hooks.now_ms();
    signal_notify.emit(text);
}
