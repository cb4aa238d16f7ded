#include "core/activity_header.h"

#include "core/translation.h"

#include <glib/gi18n.h>
#include <glibmm/datetime.h>
#include <glibmm/ustring.h>

namespace activity_header {

namespace {

constexpr std::int64_t minute = 60;
constexpr std::int64_t hour = 60 * minute;
constexpr std::int64_t day = 24 * hour;
// The locale's own date form, as the date of a file in the file manager.
constexpr char date_format[] = "%x";

bool shows_last_pass(const SyncState& state)
{
    return state.phase == SyncState::Phase::UpToDate && state.last_pass_unix.has_value();
}

// Seconds since `then` at which the relative text next changes, if it does.
std::optional<std::int64_t> next_boundary(std::int64_t elapsed)
{
    if (elapsed < minute)
        return minute;
    if (elapsed < hour)
        return (elapsed / minute + 1) * minute;
    if (elapsed < day)
        return (elapsed / hour + 1) * hour;
    return std::nullopt;
}

// Whole seconds elapsed, rounded down for a `now` given in milliseconds.
std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

}  // namespace

std::string relative_time(std::int64_t then_unix, std::int64_t now_unix)
{
    const std::int64_t elapsed = now_unix - then_unix;
    if (elapsed < minute)
        return _("just now");
    if (elapsed < hour)
        return translation::count_text("1 minute ago", "%d minutes ago", elapsed / minute);
    if (elapsed < day)
        return translation::count_text("1 hour ago", "%d hours ago", elapsed / hour);
    const auto date = Glib::DateTime::create_now_local(then_unix);
    // TRANSLATORS: %1 is a date in the locale's own form ("last synced on %1").
    return Glib::ustring::compose(_("on %1"), date.format(date_format));
}

std::string header_text(const SyncState& state, std::int64_t now_unix)
{
    if (shows_last_pass(state))
        // TRANSLATORS: %1 is the state ("Up to date"), %2 when the last pass
        // completed ("just now", "5 minutes ago", "on 12/18/26").
        return Glib::ustring::compose(_("%1 — last synced %2"), sync_state_summary(state),
                                      relative_time(*state.last_pass_unix, now_unix));
    if (state.phase == SyncState::Phase::Syncing && state.items_total > 0)
        return Glib::ustring::compose(g_dngettext(nullptr, "Syncing %1 of 1 item", "Syncing %1 of %2 items",
                                                  static_cast<gulong>(state.items_total)),
                                      state.items_done, state.items_total);
    return sync_state_summary(state);
}

std::optional<std::int64_t> next_change_delay_ms(const SyncState& state, std::int64_t now_unix_ms)
{
    if (!shows_last_pass(state))
        return std::nullopt;
    const std::int64_t then_ms = *state.last_pass_unix * 1000;
    const std::int64_t elapsed = floor_div(now_unix_ms - then_ms, 1000);
    const auto boundary = next_boundary(elapsed);
    if (!boundary)
        return std::nullopt;
    return then_ms + *boundary * 1000 - now_unix_ms;
}

}  // namespace activity_header
