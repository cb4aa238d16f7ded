#pragma once

#include "core/activity_event.h"
#include "core/pass_summary.h"

#include <glib/gi18n.h>
#include <sigc++/connection.h>
#include <sigc++/signal.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// Turns completed passes into transfer notifications: one per pass that
// changed something, summing it up, never one per file, and at most one a
// minute. A pass that ends within the minute after a notification is held,
// summed with any later ones, and sent when the minute is over, so a client
// syncing every few seconds gives one notification a minute with everything
// in it, and the last changes are never lost for want of a later pass.
// Nothing is sent, and nothing held, while the notifications switch is off.
class TransferNotifier {
public:
    static constexpr std::int64_t min_interval_ms = 60 * 1000;
    // A message id: shown through gettext.
    static constexpr const char* title = N_("Sync complete");

    struct Hooks {
        // Monotonic milliseconds; g_get_monotonic_time by default.
        std::function<std::int64_t()> now_ms;
        // Arranges one call of `flush` after `delay_ms`, replacing any call
        // arranged before; a GLib timeout by default.
        std::function<void(std::int64_t delay_ms)> schedule;
    };

    // `enabled` reads the notifications switch at each decision.
    explicit TransferNotifier(std::function<bool()> enabled);
    TransferNotifier(std::function<bool()> enabled, Hooks hooks);
    ~TransferNotifier();
    TransferNotifier(const TransferNotifier&) = delete;
    TransferNotifier& operator=(const TransferNotifier&) = delete;

    // Takes a batch of events as the activity log announces it.
    void take(const std::vector<ActivityEvent>& batch);
    // Sends what was held, if the minute is over; the scheduled call.
    void flush();

    // Whether passes are held for the next notification.
    bool holding() const { return m_pending.changed_anything(); }

    // The summary line ("12 files downloaded, 3 uploaded"), to be sent under
    // `title`.
    sigc::signal<void, const std::string&> signal_notify;

private:
    void pass_completed();
    void send();

    std::function<bool()> m_enabled;
    Hooks m_hooks;
    PassSummary m_current;  // the pass under way
    PassSummary m_pending;  // completed passes not yet told
    std::optional<std::int64_t> m_last_sent_ms;
    bool m_flush_scheduled = false;
    sigc::connection m_timeout;
};
