#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/sync_state.h"

// What a tray shows for one sync state: the icon, the StatusNotifierItem
// status, the lines of the tooltip and the state-dependent menu entries.
// Trays compare the look with the one they last showed and send nothing when
// it is the same, so a client printing flat out (items_done ticking, the same
// file) costs them no D-Bus traffic and no redraw.
// One account's share of a tray with several: its section of the menu and
// its line of the tooltip.
struct AccountLook {
    // The suffix of its actions ("" for the first, ".work"): the section's
    // entries activate "sync" + suffix, "open-folder" + suffix.
    std::string action_suffix;
    // "work: Up to date" / "work: Sync paused".
    std::string line;
    std::string pause_label;
    // "work: OneDrive is nearly full", or empty while its space suffices.
    std::string quota_warning;

    bool operator==(const AccountLook& other) const
    {
        return action_suffix == other.action_suffix && line == other.line && pause_label == other.pause_label &&
               quota_warning == other.quota_warning;
    }
};

struct TrayLook {
    // Theme name of the icon ("nimbrel-syncing"); the pixmaps carry the same names.
    std::string icon_name;
    // "Active", or "NeedsAttention" for a stopped sync.
    std::string status;
    // The first, insensitive menu line and the tooltip's first line.
    std::string summary;
    // "Last sync at 14:05", or empty before any pass completed.
    std::string last_pass;
    // Whether Pause or Resume can be chosen is the "sync" action's enabled
    // state, decided with every other intent's.
    std::string pause_label;
    // With several accounts, one each, the first first (and the summary,
    // the icon and the status are the worst account's); empty with one.
    std::vector<AccountLook> accounts;
    // The account's space runs short: what the client warned of, or empty.
    // With several accounts each one's warning is in its AccountLook.
    std::string quota_warning;

    // Summary, last pass and the space's warning on lines of their own, as
    // the XEmbed tooltip shows them; with several accounts, a line per
    // account instead of the summary and the last pass, each followed by
    // the account's own warning of its space.
    std::string tooltip_text() const;

    bool operator==(const TrayLook& other) const;
    bool operator!=(const TrayLook& other) const { return !(*this == other); }
};

// The look of `state` with `now_unix` as the present, which decides whether
// the last pass is told by its time alone (today) or with its date.
TrayLook tray_look(const SyncState& state, std::int64_t now_unix);

// An account as the tray sees it.
struct TrayAccount {
    std::string name;   // "" for the first
    std::string label;  // as a person reads it
    SyncState state;
};

// The state that speaks for several accounts: the one that most needs the
// user (a stop, then a sign-in, then no network, a pause, a pass under
// way, and last up to date); the earliest of equally bad ones.
const SyncState& worst_state(const std::vector<TrayAccount>& accounts);

// The look of several accounts: the worst one's icon and summary, a section
// per account with its own warning of its space, and the status that asks
// for attention while any account is stopped or short of space. With one
// account, the look of its state alone.
TrayLook tray_look(const std::vector<TrayAccount>& accounts, std::int64_t now_unix);

// Whether `a` and `b` differ only in what no tray shows (progress counts, the
// client's output): a client printing flat out then costs a tray nothing.
bool same_tray_look(const SyncState& a, const SyncState& b);

// Theme names of the icon of every state, in the order of TrayLook's icons:
// up to date, syncing, paused, error, signed out.
extern const char* const tray_icon_names[5];
