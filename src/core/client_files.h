#pragma once

#include <optional>
#include <string>

// Where the OneDrive client keeps its files. Every function answers
// std::nullopt when HOME is not set or empty. Those that take `own` answer
// for the directory an account's client is given with --confdir, or, when
// it is "", for the client's default one.
namespace client_files {

std::optional<std::string> home_directory();

// The client's own rule, the same in 2.4.23 and 2.5.x: $XDG_CONFIG_HOME/onedrive
// when XDG_CONFIG_HOME is set and not empty (a relative value is taken from
// the working directory, which the client inherits from Nimbrel), else
// HOME/.config/onedrive. Read afresh on each call, as each client start does.
std::optional<std::string> config_directory(const std::string& own = {});
std::optional<std::string> token_file(const std::string& own = {});   // CONFIG/refresh_token
std::optional<std::string> config_file(const std::string& own = {});  // CONFIG/config
std::optional<std::string> lock_file(const std::string& own = {});    // CONFIG/.lock
// CONFIG/sync_list: the user's selective sync, used by the client whenever
// the file is there.
std::optional<std::string> sync_list_file(const std::string& own = {});
// The client's record of the folder (CONFIG/items.sqlite3, both series): a
// client that has none yet loses nothing to a resync.
bool has_database(const std::string& own = {});

// Creates the configuration directory and every missing level above it, each
// with mode 0700, as the client does on its first start. False, with the
// reason in `error`, when it is not there afterwards.
bool make_config_directory(std::string* error = nullptr, const std::string& own = {});

// True when the token file can be opened for reading: the client is signed in.
bool token_file_readable(const std::string& own = {});

}  // namespace client_files
