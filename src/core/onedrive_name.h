#pragma once

#include <string_view>

// Names OneDrive cannot hold. The client leaves an entry with such a name out
// of every sync (it logs "Skipping item - invalid name" or "invalid UTF
// sequence"), so there is nothing to exclude or to sync for it, and writing the
// name into the client's configuration could only harm: a name that is not
// UTF-8 there makes both client series fail at every start.
enum class NameProblem {
    None,
    NotUtf8,             // bytes of another encoding (a Latin-1 archive, say)
    ForbiddenCharacter,  // one of " * : < > ? \ | or a control character
};

// The problem of `relative` (a path inside the sync folder, "/" between its
// components), or None.
NameProblem onedrive_name_problem(std::string_view relative);

// Why an entry with `problem` does not sync, in the user's language: for the
// row's tooltip and the refusal to exclude it.
const char* name_problem_text(NameProblem problem);
