/*
 * Words one activity event for a list row: its text, icon, time and the actions it can offer. The
 * event's kind picks the wording, and its path, text or count fill it in. Nothing is kept between
 * calls, so they can come in any order. A new kind has to be placed in text, icon_name,
 * offers_location and ActivityLog::carries_details, which offers_details asks.
 */
#include "core/activity_wording.h"

#include "core/activity_log.h"
#include "core/translation.h"

#include <glib/gi18n.h>
#include <glibmm/datetime.h>
#include <glibmm/miscutils.h>
#include <glibmm/ustring.h>

namespace activity_wording {

namespace {

using Kind = ActivityEvent::Kind;

constexpr char time_format[] = "%H:%M";
constexpr char date_time_format[] = "%x %H:%M";

// The client's own line, which stays as the client wrote it, or the
// translated `fallback`.
std::string own_line_or(const ActivityEvent& event, const char* fallback)
{
    // Callers mark the fallback with N_ for the message catalogue; its translation is looked up
    // here, at run time.
    return event.text.empty() ? std::string(_(fallback)) : event.text;
}

// TRANSLATORS: the texts with %1 in the activity list take the path of a
// file or folder of the sync folder.
std::string with_path(const char* text, const std::string& path) { return Glib::ustring::compose(_(text), path); }

}  // namespace

std::string text(const ActivityEvent& event)
{
    switch (event.kind) {
    case Kind::Downloaded:
        // N_ leaves the literal as it is and with_path translates it. With _ here the lookup would
        // run twice, the second time on the translation.
        return with_path(N_("Downloaded %1"), event.path);
    case Kind::Uploaded:
        return with_path(N_("Uploaded %1"), event.path);
    case Kind::DeletedLocally:
        return with_path(N_("Deleted locally %1"), event.path);
    case Kind::DeletedOnline:
        return with_path(N_("Deleted online %1"), event.path);
    case Kind::PassCompleted:
        // Zero and below take the fixed sentence, so count_text is handed 1 or more.
        if (event.count <= 0)
            return _("Sync pass completed: no changes");
        return translation::count_text("Sync pass completed: 1 change", "Sync pass completed: %d changes",
                                       event.count);
    case Kind::RunStarted:
        return _("Sync started");
    case Kind::RunStopped:
        return _("Sync stopped");
    // For this kind count holds the exit code, not a number of changes.
    case Kind::RunFailed:
        // TRANSLATORS: %1 is the client's exit code.
        return Glib::ustring::compose(_("Sync failed: exit code %1"), event.count);
    case Kind::Resync:
        return _("Resync started");
    case Kind::ResyncAfterExclusion:
        return _("Resync started on its own after your exclusion change");
    case Kind::ResyncAsked:
        return _("The client asks for a resync");
    case Kind::SignInNeeded:
        return _("Sign-in needed");
    case Kind::ExclusionChanged:
        return with_path(N_("Exclusion changed: %1"), event.path);
    case Kind::Offline:
        return own_line_or(event, N_("Offline — waiting for the network"));
    case Kind::Warning:
        return own_line_or(event, N_("Warning"));
    case Kind::Error:
        return own_line_or(event, N_("Error"));
    case Kind::BigDeleteStopped:
        return _("Sync stopped: many files would be deleted online");
    case Kind::DeletionAllowed:
        return _("Deletion allowed once: one sync with --force");
    // Path a.txt with the text "quota" gives "Upload failed: a.txt (quota)"; without a text the
    // brackets are left out. raw() gives both branches of the conditional the same type,
    // std::string.
    case Kind::UploadFailed:
    case Kind::DownloadFailed: {
        const std::string what =
            with_path(event.kind == Kind::UploadFailed ? N_("Upload failed: %1") : N_("Download failed: %1"),
                      event.path);
        // TRANSLATORS: %1 is "Upload failed: PATH", %2 the client's reason.
        return event.text.empty() ? what : Glib::ustring::compose(_("%1 (%2)"), what, event.text).raw();
    }
    }
    // Reached by a kind that no case names: its row has no text.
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
    case Kind::ResyncAfterExclusion:
        return "view-refresh-symbolic";
    case Kind::ResyncAsked:
        return "dialog-question-symbolic";
    case Kind::SignInNeeded:
        return "dialog-password-symbolic";
    case Kind::ExclusionChanged:
        return "action-unavailable-symbolic";
    case Kind::Offline:
        return "network-offline-symbolic";
    case Kind::Warning:
    case Kind::BigDeleteStopped:
        return "dialog-warning-symbolic";
    case Kind::DeletionAllowed:
        return "user-trash-symbolic";
    case Kind::RunFailed:
    case Kind::Error:
    case Kind::UploadFailed:
    case Kind::DownloadFailed:
        return "dialog-error-symbolic";
    }
    return "dialog-information-symbolic";
}

std::string time_text(std::int64_t event_unix, std::int64_t now_unix)
{
    // Given a Unix time, create_now_local converts that moment to local time and does not read the
    // clock.
    const auto when = Glib::DateTime::create_now_local(event_unix);
    const auto now = Glib::DateTime::create_now_local(now_unix);
    // Calendar days are compared, not elapsed time: an event of 23:59 seen at 00:01 gets its date.
    // The year is needed because day numbers repeat.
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
    case Kind::UploadFailed:
    case Kind::DownloadFailed:
        // A kind that can name a place may still come without one; full_path would then lead to
        // the sync folder itself.
        return !event.path.empty();
    default:
        return false;
    }
}

// The same test decides in ActivityLog::add which events keep details, so the two cannot drift
// apart. It looks at the kind, not at whether details is filled.
bool offers_details(const ActivityEvent& event) { return ActivityLog::carries_details(event.kind); }

std::string full_path(const ActivityEvent& event, const std::string& sync_dir)
{
    // build_filename would put an absolute path below sync_dir: /data and /x/y would become
    // /data/x/y.
    if (Glib::path_is_absolute(event.path))
        return event.path;
    return Glib::build_filename(sync_dir, event.path);
}

}  // namespace activity_wording
