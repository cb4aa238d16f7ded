#include "core/sync_state.h"

bool SyncState::operator==(const SyncState& other) const
{
    return phase == other.phase && current_item == other.current_item && items_done == other.items_done &&
           items_total == other.items_total && last_pass_unix == other.last_pass_unix &&
           message == other.message && exit_code == other.exit_code && output == other.output;
}

std::string sync_state_summary(const SyncState& state)
{
    switch (state.phase) {
    case SyncState::Phase::SignedOut:
        return "Not signed in";
    case SyncState::Phase::Starting:
        return "Starting sync";
    case SyncState::Phase::Syncing:
        return state.current_item.empty() ? std::string("Syncing") : "Syncing " + state.current_item;
    case SyncState::Phase::UpToDate:
        return "Up to date";
    case SyncState::Phase::Paused:
        return "Paused";
    case SyncState::Phase::Error:
        return "Sync stopped: " + state.message;
    case SyncState::Phase::Offline:
        return "Offline — waiting for the network";
    case SyncState::Phase::ServiceManaged:
        return "The OneDrive client is running as a service; Nimbrel shows its folder but does not control it";
    }
    return {};
}
