#pragma once

#include <optional>
#include <string>

// Expands a path that begins with "~" (for example "~/.config/nimbrel") by
// POSIX word expansion and answers the first resulting word.
//
// Answers std::nullopt when HOME is unset or empty: word expansion would then
// fall back to the password database, and a user who cleared HOME did not
// ask for the files to land in that account's home directory.
std::optional<std::string> expand_home_path(const std::string& tilde_path);

// HOME names a directory the program may use (set and not empty).
bool home_is_set();
