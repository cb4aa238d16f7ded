#pragma once

#include <optional>
#include <string_view>

// The state of one entry of the sync folder, as the client's reports and its
// live output give it. Decisions are made on this value, never on the text a
// row shows, so a translated text can never change what the program does.
enum class EntryState {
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
