#include "core/activity_header.h"

#include <glibmm/datetime.h>
#include <glibmm/ustring.h>

namespace activity_header {

namespace {

constexpr std::int64_t minute = 60;
constexpr std::int64_t hour = 60 * minute;
constexpr std::int64_t day = 24 * hour;
constexpr char dash[] = " \u2014 ";
constexpr char last_synced[] = "last synced ";
// The locale's own date form, as the date of a file in the file manager.
constexpr char date_format[] = "%x";

// Stands in for ngettext until the program has a catalogue.
std::string plural(std::int64_t n, const char* singular, const char* plural_form)
{
    std::string text = n == 1 ? singular : plural_form;
    const auto at = text.find("%d");
    if (at != std::string::npos)
        text.replace(at, 2, std::to_string(n));
    return text;
}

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
        return "just now";
    if (elapsed < hour)
        return plural(elapsed / minute, "1 minute ago", "%d minutes ago");
    if (elapsed < day)
        return plural(elapsed / hour, "1 hour ago", "%d hours ago");
    const auto date = Glib::DateTime::create_now_local(then_unix);
    return "on " + date.format(date_format);
}

std::string header_text(const SyncState& state, std::int64_t now_unix)
{
    if (shows_last_pass(state))
        return sync_state_summary(state) + dash + last_synced + relative_time(*state.last_pass_unix, now_unix);
    if (state.phase == SyncState::Phase::Syncing && state.items_total > 0)
        return Glib::ustring::compose(state.items_total == 1 ? "Syncing %1 of 1 item" : "Syncing %1 of %2 items",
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
