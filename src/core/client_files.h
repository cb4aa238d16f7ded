#pragma once

#include <optional>
#include <string>

// Where the OneDrive client keeps its files, below the user's home directory.
// Every function answers std::nullopt when HOME is not set or empty.
namespace client_files {

std::optional<std::string> home_directory();
std::optional<std::string> config_directory();  // HOME/.config/onedrive
std::optional<std::string> token_file();        // HOME/.config/onedrive/refresh_token
std::optional<std::string> config_file();       // HOME/.config/onedrive/config
std::optional<std::string> lock_file();         // HOME/.config/onedrive/.lock

// True when the token file can be opened for reading: the client is signed in.
bool token_file_readable();

}  // namespace client_files
