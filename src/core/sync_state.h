#pragma once

#include <cstdint>
#include <optional>
#include <string>

// What the program knows of the sync at one moment: the one fact that the
// main window, the tray, notifications and the activity view all show.
// Owned and announced by the sync supervisor; every surface only reads it.
struct SyncState {
    enum class Phase {
        SignedOut,       // no sign-in, or the client asked for a new one
        Starting,        // the client is starting and has not said what it does
        Syncing,         // a pass is under way; `current_item` may name the file
        UpToDate,        // the last pass completed; `last_pass_unix` says when
        Paused,          // the user switched sync off
        Error,           // the client stopped for good; `message` and `output` say why
        Offline,         // the service cannot be reached; waiting for the network
        ServiceManaged,  // the client runs as a systemd user service, not under Nimbrel
        OtherClient,     // another client, not Nimbrel's, syncs the account (started by hand, say)
    };

    Phase phase = Phase::Paused;
    // Relative path of the item being transferred, when the client named one.
    std::string current_item;
    // Items done and items announced in the current pass, when the client says.
    int items_done = 0;
    int items_total = 0;
    // Wall-clock time (seconds since the epoch) of the last completed pass.
    std::optional<std::int64_t> last_pass_unix;
    // Items the last complete pass could not sync (what the client counted);
    // shown with UpToDate.
    long failed_items = 0;
    // Error: one line for people ("the client exited with code 1"), the exit
    // code, and the client's output that explains it (as the client printed
    // it: whatever shows it to people hides credentials first).
    std::string message;
    int exit_code = 0;
    std::string output;
    // The client's own last error line, redacted ("Unable to upload this
    // file: Projects/locked.xlsx"), or empty when it gave none.
    std::string client_error;
    // Error: which stop it is. The client's refusal to delete many items
    // online is no fault: it waits for the user's word, and nothing retries it.
    // ResyncNeeded: the client asks for a resync out of the blue, which can
    // bring back older versions of files: it waits for the user too.
    enum class Stop { Failure, BigDelete, ResyncNeeded };
    Stop stop = Stop::Failure;
    // BigDelete: how many items would have gone (-1 when the client did not
    // say), and the item it was about to delete, relative to the sync folder
    // (empty when it named none).
    long big_delete_items = -1;
    std::string big_delete_path;
    // BigDelete and ResyncNeeded: the folder the stopped run synced; the
    // user's answer is for that folder only.
    std::string big_delete_folder;
    // How short the account's space runs, as the client warned: a
    // drive_quota::Level (0 none, 1 nearing, 2 critical, 3 exceeded). Not the
    // supervisor's: the trays lay the account's level over its state.
    int quota_warning = 0;

    bool operator==(const SyncState& other) const;
    bool operator!=(const SyncState& other) const { return !(*this == other); }
};

// The state in words, in the user's language, as the tray's first menu line
// and the window's header say it (the English message ids): "Up to date", "Syncing Documents/report.odt",
// "Paused", "Sync stopped: the client exited with code 1", "Not signed in",
// "Offline — waiting for the network".
std::string sync_state_summary(const SyncState& state);

// The client stopped before deleting many items online, and waits for the
// user: allow the deletion once, or keep sync stopped.
bool is_big_delete_stop(const SyncState& state);
// The client asks for a resync and waits for the user's word.
bool is_resync_question(const SyncState& state);

// Why sync stopped, as every surface says it: the message, and the
// client's own words when it gave any ("the client exited with code 1 —
// Unable to upload this file: Projects/locked.xlsx").
std::string sync_error_reason(const SyncState& state);
