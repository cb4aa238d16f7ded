/*
 * Wraps GLib's recursive mkdir and turns errno into text; an existing directory counts as success,
 * and a null `error` drops the reason.
 */
#include "core/private_directory.h"

#include <glib.h>
#include <glib/gstdio.h>

#include <cerrno>

bool make_private_directories(const std::string& path, std::string* error)
{
    if (path.empty()) {
        if (error)
            *error = "no directory named";
        return false;
    }
    if (g_mkdir_with_parents(path.c_str(), 0700) == 0)
        return true;
    if (error)
        *error = path + ": " + g_strerror(errno);
    return false;
}
