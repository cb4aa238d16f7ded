#pragma once

#include <optional>
#include <string>
#include <sys/types.h>

// Replaces the file at `path` with `content` so that a crash or a full disk
// never leaves it truncated: the content goes to a temporary file in the same
// directory, is flushed to disk, and is renamed over the old file. An existing
// file keeps its mode; a new one gets `mode_if_new` (umask not applied).
// Returns false, with the reason in `error`, when the file was left unchanged.
bool replace_file_atomically(const std::string& path, const std::string& content,
                             mode_t mode_if_new, std::string* error = nullptr);

// The same for a secret: the file has mode 0600 from its first byte on,
// whatever mode an earlier file there had.
bool replace_private_file(const std::string& path, const std::string& content, std::string* error = nullptr);

// Writes all of `content` to `fd`, again after interruptions; false when a
// write fails or takes nothing.
bool write_all(int fd, const std::string& content);

// The file a write to `path` must replace: `path` itself unless it is a
// symbolic link (a configuration kept in a dotfiles repository), else the
// end of its chain of links, each read relative to its own directory. A
// chain that ends at nothing or loops gives nothing, with the reason in
// `error`: replacing the link by a file would part it from what it stands for.
std::optional<std::string> link_target(const std::string& path, std::string* error = nullptr);
