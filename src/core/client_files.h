#pragma once

#include <optional>
#include <string>

// Where the OneDrive client keeps its files. Every function answers
// std::nullopt when HOME is not set or empty.
namespace client_files {

std::optional<std::string> home_directory();

// The client's own rule, the same in 2.4.23 and 2.5.x: $XDG_CONFIG_HOME/onedrive
// when XDG_CONFIG_HOME is set and not empty (a relative value is taken from
// the working directory, which the client inherits from Nimbrel), else
// HOME/.config/onedrive. Read afresh on each call, as each client start does.
std::optional<std::string> config_directory();
std::optional<std::string> token_file();   // CONFIG/refresh_token
std::optional<std::string> config_file();  // CONFIG/config
std::optional<std::string> lock_file();    // CONFIG/.lock
// CONFIG/sync_list: the user's selective sync, used by the client whenever
// the file is there.
std::optional<std::string> sync_list_file();
// The client's record of the folder (CONFIG/items.sqlite3, both series): a
// client that has none yet loses nothing to a resync.
bool has_database();

// Creates the configuration directory and every missing level above it, each
// with mode 0700, as the client does on its first start. False, with the
// reason in `error`, when it is not there afterwards.
bool make_config_directory(std::string* error = nullptr);

// True when the token file can be opened for reading: the client is signed in.
bool token_file_readable();

}  // namespace client_files
