#pragma once

#include <cstdint>
#include <string>

#include "core/sync_state.h"

// What a tray shows for one sync state: the icon, the StatusNotifierItem
// status, the lines of the tooltip and the state-dependent menu entries.
// Trays compare the look with the one they last showed and send nothing when
// it is the same, so a client printing flat out (items_done ticking, the same
// file) costs them no D-Bus traffic and no redraw.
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
    // The account's space runs short: what the client warned of, or empty.
    std::string quota_warning;

    // Summary, last pass and the space's warning on lines of their own, as
    // the XEmbed tooltip shows them.
    std::string tooltip_text() const;

    bool operator==(const TrayLook& other) const;
    bool operator!=(const TrayLook& other) const { return !(*this == other); }
};

// The look of `state` with `now_unix` as the present, which decides whether
// the last pass is told by its time alone (today) or with its date.
TrayLook tray_look(const SyncState& state, std::int64_t now_unix);

// Whether `a` and `b` differ only in what no tray shows (progress counts, the
// client's output): a client printing flat out then costs a tray nothing.
bool same_tray_look(const SyncState& a, const SyncState& b);

// Theme names of the icon of every state, in the order of TrayLook's icons:
// up to date, syncing, paused, error, signed out.
extern const char* const tray_icon_names[5];
