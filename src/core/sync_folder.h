#pragma once

#include <string>

// The sync folder as the user types it and as the client reads it.
namespace sync_folder {

// The folder a sync_dir value names for the client, which expands a leading
// tilde itself: "~" and "~/..." are below HOME, "~name/..." below that
// user's home. Anything else, and a tilde that cannot be expanded (HOME
// unset, no such user), is answered as it is.
std::string expanded(const std::string& value);

// What the first-run window makes of the text typed into it: the folder to
// sync (tilde expanded), or, when it cannot be one, the reason to show
// instead (translated). Empty text and relative paths are refused: the
// client would take a relative path from its working directory, a place the
// user never sees.
struct Choice {
    std::string folder;
    std::string refusal;
};
Choice choose(const std::string& typed);

}  // namespace sync_folder
