#include "core/intent_guards.h"

bool intent_enabled(GuardedIntent intent, const IntentFacts& facts)
{
    using Phase = SyncState::Phase;
    if (facts.ending)
        return false;
    // A client run as the user's service, or another client syncing this
    // account, is not Nimbrel's: Nimbrel starts none of its own beside it
    // (the client allows one per account) until the user lets it take over.
    const bool service = facts.phase == Phase::ServiceManaged || facts.phase == Phase::OtherClient;
    const bool signed_in = facts.has_token && facts.phase != Phase::SignedOut;
    const bool can_run_client = signed_in && facts.has_folder && !service;
    switch (intent) {
    case GuardedIntent::Sync:
        return can_run_client && !facts.entries_syncing;
    case GuardedIntent::SyncEntry:
        return can_run_client;
    case GuardedIntent::EditExclusion:
    case GuardedIntent::OpenEntry:
        return facts.has_folder;
    case GuardedIntent::SignIn:
        return !signed_in && !facts.signing_in;
    case GuardedIntent::RemoveAccount:
        // Also with a token the client no longer accepts: removing it is
        // how one starts afresh.
        return (facts.has_token || facts.has_folder) && !facts.signing_in;
    case GuardedIntent::TakeOverService:
        return service && facts.has_folder;
    case GuardedIntent::ResyncNow:
        return facts.resync_question && can_run_client && !facts.entries_syncing;
    case GuardedIntent::KeepStopped:
        return facts.big_delete_stop;
    case GuardedIntent::AllowDeletion:
        // The one-off syncs of entries stop the monitor and start it again:
        // no forced run may come between.
        return facts.big_delete_stop && can_run_client && !facts.entries_syncing;
    }
    return false;
}
