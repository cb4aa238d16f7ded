/*
 * Resolves a leading tilde into a home directory and decides whether typed text can serve as the
 * sync folder. A tilde that cannot be resolved comes back unchanged, so choose, which runs its
 * input through expanded, refuses it by the same test that catches relative paths.
 */
#include "core/sync_folder.h"

#include "core/home_path.h"

#include <glib/gi18n.h>
#include <glibmm/ustring.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace sync_folder {

namespace {

// The home directory of the account `name` names, by the password database.
std::string home_of(const std::string& name)
{
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf answers -1 when it has no limit to give, hence the fallback size. The strings in
    // `entry` point into this buffer, so the directory is copied out as a std::string before the
    // buffer goes.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    if (::getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_dir)
        return {};
    return found->pw_dir;
}

}  // namespace

std::string expanded(const std::string& value)
{
    if (value.empty() || value[0] != '~')
        return value;
    const std::size_t slash = value.find('/');
    // "~ann/x" has its slash at 4, giving the name "ann" and the rest "/x"; "~" alone gives two
    // empty strings.
    const std::string name = value.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
    const std::string rest = slash == std::string::npos ? std::string() : value.substr(slash);
    std::string home;
    if (name.empty()) {
        if (!home_is_set())
            return value;
        home = std::getenv("HOME");
    } else {
        home = home_of(name);
    }
    if (home.empty())
        return value;
    // A home of "/" and "~/x" would otherwise give "//x".
    if (home.back() == '/' && !rest.empty())
        home.pop_back();
    return home + rest;
}

Choice choose(const std::string& typed)
{
    if (typed.empty())
        return {{}, _("Please enter the folder to sync.")};
    std::string folder = expanded(typed);
    if (folder[0] != '/')
        // TRANSLATORS: %1 is what the user typed.
        return {{}, Glib::ustring::compose(_("The sync folder must be a full path, starting with / or ~/: %1"), typed)};
    return {folder, {}};
}

}  // namespace sync_folder
