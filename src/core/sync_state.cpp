/*
 * Compares sync states and puts one into words for the user. The summary is chosen by phase; for
 * an error it first asks the two predicates whether the client waits for an answer, and otherwise
 * builds the text from sync_error_reason(). Nothing here changes a state.
 */
#include "core/sync_state.h"

#include "core/translation.h"

#include <glib/gi18n.h>
#include <glibmm/ustring.h>

// The supervisor's set_state() drops a state equal to the current one without announcing it, so a
// new field must be compared here too, or a change in it alone would reach nobody.
bool SyncState::operator==(const SyncState& other) const
{
    return phase == other.phase && current_item == other.current_item && items_done == other.items_done &&
           items_total == other.items_total && failed_items == other.failed_items && last_pass_unix == other.last_pass_unix &&
           message == other.message && exit_code == other.exit_code && output == other.output &&
           client_error == other.client_error && stop == other.stop && big_delete_items == other.big_delete_items &&
           big_delete_path == other.big_delete_path && big_delete_folder == other.big_delete_folder && quota_warning == other.quota_warning;
}

std::string sync_state_summary(const SyncState& state)
{
    switch (state.phase) {
    case SyncState::Phase::SignedOut:
        return _("Not signed in");
    case SyncState::Phase::Starting:
        return _("Starting sync");
    case SyncState::Phase::Syncing:
        if (state.current_item.empty())
            return _("Syncing");
        // TRANSLATORS: %1 is the path of the file being transferred.
        return Glib::ustring::compose(_("Syncing %1"), state.current_item);
    case SyncState::Phase::UpToDate:
        // Failed items do not change the phase: with 3 of them the English text is "Up to date, 3
        // items failed".
        if (state.failed_items > 0)
            return translation::count_text("Up to date, %d item failed", "Up to date, %d items failed",
                                           state.failed_items);
        return _("Up to date");
    case SyncState::Phase::Paused:
        return _("Paused");
    case SyncState::Phase::Error:
        // These two stops have fixed sentences and must be tested before the general text, which
        // would add the message and client error.
        if (is_big_delete_stop(state))
            return _("Sync stopped: many files would be deleted online");
        if (is_resync_question(state))
            return _("Sync stopped: the client needs to rebuild its record of the folder");
        // TRANSLATORS: %1 says why, e.g. "the client exited with code 1".
        return Glib::ustring::compose(_("Sync stopped: %1"), sync_error_reason(state));
    case SyncState::Phase::Offline:
        return _("Offline — waiting for the network");
    case SyncState::Phase::ServiceManaged:
        return _("The OneDrive client is running as a service; Nimbrel shows its folder but does not control it");
    case SyncState::Phase::OtherClient:
        return _("Another OneDrive client is syncing this account");
    }
    // Each phase returns above, so this serves only a value outside the enumeration.
    return {};
}

std::string sync_error_reason(const SyncState& state)
{
    if (state.client_error.empty())
        return state.message;
    // TRANSLATORS: %1 is what Nimbrel saw ("the client exited with code 1"),
    // %2 the client's own error line.
    return Glib::ustring::compose(_("%1 — %2"), state.message, state.client_error);
}

bool is_resync_question(const SyncState& state)
{
    // The phase is tested as well because `stop` has a value in every phase and means something
    // only in Error.
    return state.phase == SyncState::Phase::Error && state.stop == SyncState::Stop::ResyncNeeded;
}

bool is_big_delete_stop(const SyncState& state)
{
    return state.phase == SyncState::Phase::Error && state.stop == SyncState::Stop::BigDelete;
}
