#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// The state of one entry of the sync folder, as the client's reports and its
// live output give it. Decisions are made on this value, never on the text a
// row shows, so a translated text can never change what the program does.
// A byte: a folder of a hundred thousand entries keeps two for each.
enum class EntryState : std::uint8_t {
    Unknown,
    Pending,
    Uploading,
    Downloading,
    Synced,
    OnlineOnly,
    Skipped,
    // A one-off sync of this entry was asked for and has not ended yet.
    Syncing,
    // OneDrive cannot hold the entry's name (onedrive_name.h): the client
    // leaves it out whatever the configuration says.
    NotSynced,
    // The client's last pass failed to sync the entry (or, for a folder,
    // something inside it); a later pass that syncs it ends this.
    Failed,
};

// The text a row shows for `state`, in the user's language: the English
// texts ("Online-only", "Syncing...") are the message ids, and what a C
// locale (every test) gets.
const char* entry_state_text(EntryState state);

// The English text itself, untranslated: for diagnostic lines, which stay
// English whatever the user's language.
const char* entry_state_message_id(EntryState state);

// The state whose English text (the message id, never a translation) is
// exactly `text`, for reading texts that tests and older code hand over.
std::optional<EntryState> entry_state_from_text(std::string_view text);

// A transfer or a one-off sync is under way: the row shows the progress icon.
bool entry_state_in_progress(EntryState state);

// What the client said lately of a folder's contents, for the folder's own
// state: transfers under way inside it, items inside its last pass failed.
struct ContentNews {
    int uploading = 0;
    int downloading = 0;
    int pending = 0;
    int failed = 0;
};

// The state an entry shows, from its own (`own`: what the reports and the
// live output say of the entry itself), whether the last pass failed it, and
// what is said of its contents. An entry left out shows so whatever its
// contents do; a one-off sync or a transfer of its own shows; then a
// transfer inside (an upload first), a failure of its own or inside, and
// something inside waiting for the next pass.
EntryState summed_entry_state(EntryState own, bool failed_itself, const ContentNews& inside);
