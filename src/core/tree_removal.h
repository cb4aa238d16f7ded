#pragma once

#include <optional>
#include <string>

// Deleting a folder and everything below it without ever leaving it through a
// symbolic link, and without ever deleting the user's home directory or
// anything above it.
namespace tree_removal {

// Deletes `path` with everything under it. Symbolic links are removed as
// links and never followed; a link in `path`'s own place is removed alone.
// Refuses to touch "/", `home` or any directory that contains `home` (also
// when reached through another name, such as a bind mount), wherever they
// turn up in the tree. Goes on past failures, so whatever can be deleted is
// deleted, and answers the first failure's text; std::nullopt when
// everything is gone, or when nothing existed at `path`.
std::optional<std::string> remove_tree(const std::string& path, const std::optional<std::string>& home);

}  // namespace tree_removal
