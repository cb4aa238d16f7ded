#include "core/tray_look.h"

#include "core/drive_quota.h"

#include <glib/gi18n.h>
#include <glibmm/datetime.h>
#include <glibmm/ustring.h>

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
    if (!accounts.empty()) {
        text.clear();
        for (const auto& account : accounts)
            for (const std::string* line : {&account.line, &account.quota_warning})
                if (!line->empty())
                    text += (text.empty() ? "" : "\n") + *line;
    }
    for (const std::string* line : {accounts.empty() ? &last_pass : nullptr, &quota_warning})
        if (line && !line->empty())
            text += "\n" + *line;
    return text;
}

bool TrayLook::operator==(const TrayLook& other) const
{
    return icon_name == other.icon_name && status == other.status && summary == other.summary &&
           last_pass == other.last_pass && pause_label == other.pause_label && accounts == other.accounts &&
           quota_warning == other.quota_warning;
}

namespace {

int badness(SyncState::Phase phase)
{
    using Phase = SyncState::Phase;
    switch (phase) {
    case Phase::Error:
        return 5;
    case Phase::SignedOut:
        return 4;
    case Phase::Offline:
        return 3;
    case Phase::Paused:
        return 2;
    case Phase::Starting:
    case Phase::Syncing:
        return 1;
    case Phase::UpToDate:
    case Phase::ServiceManaged:
    case Phase::OtherClient:
        return 0;
    }
    return 0;
}

}  // namespace

const SyncState& worst_state(const std::vector<TrayAccount>& accounts)
{
    static const SyncState none;
    const TrayAccount* worst = nullptr;
    for (const auto& account : accounts)
        if (!worst || badness(account.state.phase) > badness(worst->state.phase))
            worst = &account;
    return worst ? worst->state : none;
}

TrayLook tray_look(const std::vector<TrayAccount>& accounts, std::int64_t now_unix)
{
    TrayLook look = tray_look(worst_state(accounts), now_unix);
    if (accounts.size() < 2)
        return look;
    // The worst one's time would say nothing of the others', nor its space
    // of theirs: each account's warning names it.
    look.last_pass.clear();
    look.quota_warning.clear();
    for (const auto& account : accounts) {
        const TrayLook own = tray_look(account.state, now_unix);
        // TRANSLATORS: a tray line of one of several accounts: %1 is the
        // account's name, %2 its state ("Up to date") or the warning of its
        // space ("OneDrive is nearly full").
        const auto line = [&account](const std::string& text) {
            return text.empty() ? text : Glib::ustring::compose(_("%1: %2"), account.label, text).raw();
        };
        look.accounts.push_back({account.name.empty() ? "" : "." + account.name, line(own.summary),
                                 own.pause_label, line(own.quota_warning)});
        if (own.status == kNeedsAttention)
            look.status = kNeedsAttention;
    }
    return look;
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
