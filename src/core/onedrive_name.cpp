#include "core/onedrive_name.h"

#include <glib.h>
#include <glib/gi18n.h>

#include <cstring>

namespace {

// What OneDrive refuses in a name, besides control characters.
constexpr char kForbidden[] = "\"*:<>?\\|";

// Control characters first: strchr would find "\0" in the list too.
bool forbidden(unsigned char c) { return c < 0x20 || c == 0x7f || std::strchr(kForbidden, c) != nullptr; }

}  // namespace

NameProblem onedrive_name_problem(std::string_view relative)
{
    if (!g_utf8_validate(relative.data(), static_cast<gssize>(relative.size()), nullptr))
        return NameProblem::NotUtf8;
    for (char c : relative) {
        if (forbidden(static_cast<unsigned char>(c)))
            return NameProblem::ForbiddenCharacter;
    }
    return NameProblem::None;
}

const char* name_problem_text(NameProblem problem)
{
    switch (problem) {
    case NameProblem::NotUtf8:
        return _("The name is not valid UTF-8. OneDrive cannot hold such a name, so the client leaves it out.");
    case NameProblem::ForbiddenCharacter:
        return _("The name holds a character OneDrive does not allow (\" * : < > ? \\ | or a control character), "
                 "so the client leaves it out.");
    case NameProblem::None:
        break;
    }
    return "";
}
