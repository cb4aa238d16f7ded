#pragma once

#include <string>

#include "core/client_config.h"
#include "core/sync_rules.h"

// Edits of the user's sync_list file (the client's selective sync), made the
// way the client reads it (SyncRules): excluding a path takes away the line
// that includes it by name, or else puts "!/PATH" before the first
// inclusion (the first line that speaks of a path decides); including it
// again takes away the line that excludes it by name, or else adds "/PATH"
// at the end. Comments, blank lines, every other line and the file's line
// ends come back unchanged, so an exclusion undone gives the file back as
// it was.
namespace sync_list {

// Unsupported: the path cannot be written as a line (a line break, a name
// that is not UTF-8, or "*", which the list reads as a wildcard). A path
// left out with a parent folder by a line that excludes the parent gets no
// line of its own: only including the parent changes that.
client_config::TextEdit edit(const std::string& text, const std::string& relative, bool exclude,
                             ClientSeries series);

}  // namespace sync_list
