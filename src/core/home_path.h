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

// The directory for the user's settings of desktop programs, by GLib's rule
// (Glib::get_user_config_dir()): XDG_CONFIG_HOME when set and not empty, else
// HOME/.config. Nimbrel's own settings and the autostart entry live below it.
// Read afresh on each call (GLib keeps its first answer for the life of the
// process). std::nullopt when HOME is unset or empty, even with
// XDG_CONFIG_HOME set: the program does not run without a home directory.
std::optional<std::string> user_config_directory();
