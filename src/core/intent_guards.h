#pragma once

#include "core/sync_state.h"

// What decides whether an intent can be acted on now: a few facts of the
// model, gathered by Intents each time one of them may have changed.
struct IntentFacts {
    // The client's token is there (the client may still ask for a new
    // sign-in: the phase says so).
    bool has_token = false;
    // The first run has chosen a sync folder.
    bool has_folder = false;
    SyncState::Phase phase = SyncState::Phase::Paused;
    // The client refused a big deletion online and waits for the user.
    bool big_delete_stop = false;
    // The client asked for a resync and waits for the user.
    bool resync_question = false;
    // One-off syncs of entries run or wait: the monitor is stopped for them
    // and started again after them, so the switch must not move meanwhile.
    bool entries_syncing = false;
    // A sign-in attempt is under way.
    bool signing_in = false;
    // The program is quitting or removing the account: the clients are being
    // stopped for good, and nothing may start one again.
    bool ending = false;
};

// The intents whose use depends on the model's state; every other intent
// (showing a window, quitting, the settings switches) is always there.
enum class GuardedIntent {
    Sync,          // the sync switch, Pause/Resume
    SyncEntry,     // a one-off sync of one entry
    EditExclusion, // exclude or include an entry
    OpenEntry,     // open the sync folder, show an entry in the file manager
    SignIn,
    RemoveAccount,
    TakeOverService, // from the client's service, or another client of this account
    AllowDeletion,   // allow the deletion the client refused (and show why it stopped)
    KeepStopped,     // keep sync stopped after that refusal
    ResyncNow,       // answer the client's request for a resync
};

bool intent_enabled(GuardedIntent intent, const IntentFacts& facts);
