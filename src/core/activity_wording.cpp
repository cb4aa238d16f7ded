#include "core/activity_wording.h"

#include "core/activity_log.h"

#include <glibmm/datetime.h>
#include <glibmm/miscutils.h>

namespace activity_wording {

namespace {

using Kind = ActivityEvent::Kind;

constexpr char time_format[] = "%H:%M";
constexpr char date_time_format[] = "%x %H:%M";

// Stands in for ngettext until the program has a catalogue.
std::string plural(int n, const char* singular, const char* plural_form)
{
    std::string text = n == 1 ? singular : plural_form;
    const auto at = text.find("%d");
    if (at != std::string::npos)
        text.replace(at, 2, std::to_string(n));
    return text;
}

std::string own_line_or(const ActivityEvent& event, const char* fallback)
{
    return event.text.empty() ? std::string(fallback) : event.text;
}

}  // namespace

std::string text(const ActivityEvent& event)
{
    switch (event.kind) {
    case Kind::Downloaded:
        return "Downloaded " + event.path;
    case Kind::Uploaded:
        return "Uploaded " + event.path;
    case Kind::DeletedLocally:
        return "Deleted locally " + event.path;
    case Kind::DeletedOnline:
        return "Deleted online " + event.path;
    case Kind::PassCompleted:
        if (event.count <= 0)
            return "Sync pass completed: no changes";
        return plural(event.count, "Sync pass completed: 1 change", "Sync pass completed: %d changes");
    case Kind::RunStarted:
        return "Sync started";
    case Kind::RunStopped:
        return "Sync stopped";
    case Kind::RunFailed:
        return "Sync failed: exit code " + std::to_string(event.count);
    case Kind::Resync:
        return "Resync started";
    case Kind::SignInNeeded:
        return "Sign-in needed";
    case Kind::ExclusionChanged:
        return "Exclusion changed: " + event.path;
    case Kind::Offline:
        return own_line_or(event, "Offline \u2014 waiting for the network");
    case Kind::Warning:
        return own_line_or(event, "Warning");
    case Kind::Error:
        return own_line_or(event, "Error");
    }
    return {};
}

const char* icon_name(Kind kind)
{
    switch (kind) {
    case Kind::Downloaded:
        return "go-down-symbolic";
    case Kind::Uploaded:
        return "go-up-symbolic";
    case Kind::DeletedLocally:
        return "edit-delete-symbolic";
    case Kind::DeletedOnline:
        return "user-trash-symbolic";
    case Kind::PassCompleted:
        return "emblem-ok-symbolic";
    case Kind::RunStarted:
        return "media-playback-start-symbolic";
    case Kind::RunStopped:
        return "media-playback-stop-symbolic";
    case Kind::Resync:
        return "view-refresh-symbolic";
    case Kind::SignInNeeded:
        return "dialog-password-symbolic";
    case Kind::ExclusionChanged:
        return "action-unavailable-symbolic";
    case Kind::Offline:
        return "network-offline-symbolic";
    case Kind::Warning:
        return "dialog-warning-symbolic";
    case Kind::RunFailed:
    case Kind::Error:
        return "dialog-error-symbolic";
    }
    return "dialog-information-symbolic";
}

std::string time_text(std::int64_t event_unix, std::int64_t now_unix)
{
    const auto when = Glib::DateTime::create_now_local(event_unix);
    const auto now = Glib::DateTime::create_now_local(now_unix);
    const bool today = when.get_year() == now.get_year() && when.get_day_of_year() == now.get_day_of_year();
    return when.format(today ? time_format : date_time_format);
}

bool offers_location(const ActivityEvent& event)
{
    switch (event.kind) {
    case Kind::Downloaded:
    case Kind::Uploaded:
    case Kind::DeletedLocally:
    case Kind::DeletedOnline:
    case Kind::ExclusionChanged:
        return !event.path.empty();
    default:
        return false;
    }
}

bool offers_details(const ActivityEvent& event) { return ActivityLog::carries_details(event.kind); }

std::string full_path(const ActivityEvent& event, const std::string& sync_dir)
{
    if (Glib::path_is_absolute(event.path))
        return event.path;
    return Glib::build_filename(sync_dir, event.path);
}

}  // namespace activity_wording
