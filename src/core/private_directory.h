#pragma once

#include <string>

// Creates `path` and every missing directory above it, each new one with mode
// 0700: what the XDG base-directory rules ask of a directory a program writes
// its settings or secrets into, and what the OneDrive client gives its own.
// Directories that already exist keep their mode. Answers false, with the
// directory and the reason in `error`, when `path` is not a directory after.
bool make_private_directories(const std::string& path, std::string* error = nullptr);
