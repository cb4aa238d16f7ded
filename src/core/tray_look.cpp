#include "core/tray_look.h"

#include "core/drive_quota.h"

#include <glib/gi18n.h>
#include <glibmm/datetime.h>

const char* const tray_icon_names[5] = {"nimbrel-up-to-date", "nimbrel-syncing", "nimbrel-paused",
                                        "nimbrel-error", "nimbrel-signed-out"};

namespace {

constexpr char kActive[] = "Active";
constexpr char kNeedsAttention[] = "NeedsAttention";
constexpr const char* kPauseSync = N_("Pause Sync");
constexpr const char* kResumeSync = N_("Resume Sync");

enum Icon { UpToDate, Syncing, Paused, Error, SignedOut };

// The item stays "Active" in every state but a stopped sync, which asks for
// "NeedsAttention". Never "Passive": GNOME's AppIndicator extension, Xfce's
// Status Tray (which has no setting to show them) and waybar's default tray
// hide passive items, and a sync tool whose icon is gone cannot be reached
// at all while its window is hidden.
struct PhaseLook {
    Icon icon;
    const char* status;
};

PhaseLook phase_look(SyncState::Phase phase)
{
    using Phase = SyncState::Phase;
    switch (phase) {
    case Phase::SignedOut:
        return {SignedOut, kActive};
    case Phase::Starting:
    case Phase::Syncing:
        return {Syncing, kActive};
    case Phase::UpToDate:
        return {UpToDate, kActive};
    case Phase::Paused:
        return {Paused, kActive};
    case Phase::Error:
        return {Error, kNeedsAttention};
    case Phase::Offline:
        return {Paused, kActive};
    case Phase::ServiceManaged:
    case Phase::OtherClient:
        return {UpToDate, kActive};
    }
    return {Paused, kActive};
}

std::string last_pass_line(std::int64_t pass_unix, std::int64_t now_unix)
{
    const auto pass = Glib::DateTime::create_now_local(pass_unix);
    const auto now = Glib::DateTime::create_now_local(now_unix);
    const bool today = pass.get_year() == now.get_year() && pass.get_day_of_year() == now.get_day_of_year();
    // TRANSLATORS: formats of GLib's g_date_time_format: %H:%M is the time,
    // %Y-%m-%d the date; put them in the order and form of the language.
    return today ? pass.format(_("Last sync at %H:%M")) : pass.format(_("Last sync on %Y-%m-%d at %H:%M"));
}

}  // namespace

std::string TrayLook::tooltip_text() const
{
    std::string text = summary;
    for (const std::string* line : {&last_pass, &quota_warning})
        if (!line->empty())
            text += "\n" + *line;
    return text;
}

bool TrayLook::operator==(const TrayLook& other) const
{
    return icon_name == other.icon_name && status == other.status && summary == other.summary &&
           last_pass == other.last_pass && pause_label == other.pause_label &&
           quota_warning == other.quota_warning;
}

TrayLook tray_look(const SyncState& state, std::int64_t now_unix)
{
    using Phase = SyncState::Phase;
    const PhaseLook look = phase_look(state.phase);
    TrayLook out;
    out.icon_name = tray_icon_names[look.icon];
    out.status = look.status;
    out.summary = sync_state_summary(state);
    if (state.last_pass_unix)
        out.last_pass = last_pass_line(*state.last_pass_unix, now_unix);
    // A drive running out of space needs the user as a stop does: files
    // will soon not upload.
    if (state.quota_warning > 0) {
        out.status = kNeedsAttention;
        out.quota_warning = drive_quota::warning_title(static_cast<drive_quota::Level>(state.quota_warning));
    }
    // A stopped sync is resumed as a paused one is: the same switch.
    const bool stopped = state.phase == Phase::Paused || state.phase == Phase::Error;
    out.pause_label = _(stopped ? kResumeSync : kPauseSync);
    return out;
}

bool same_tray_look(const SyncState& a, const SyncState& b)
{
    return a.phase == b.phase && a.current_item == b.current_item && a.last_pass_unix == b.last_pass_unix &&
           a.message == b.message && a.client_error == b.client_error && a.stop == b.stop &&
           a.failed_items == b.failed_items && a.quota_warning == b.quota_warning;
}
