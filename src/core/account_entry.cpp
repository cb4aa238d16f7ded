/*
 * Decides whether an account's name and folders can be used beside the accounts already there, and
 * derives its default folders, display name and window title. For folders, account_refusal makes
 * the paths canonical, overlap_of compares them two at a time, and refusal_between turns a clash
 * into a translated sentence. A refusal is returned as text, and nullopt means there is no
 * objection. Nothing is kept between calls, but canonical paths depend on the file system and the
 * working directory at that moment.
 */
#include "core/account_entry.h"

#include <glib/gi18n.h>
#include <glibmm/ustring.h>

#include <climits>
#include <cstdlib>
#include <unistd.h>

#include "core/client_files.h"
#include "core/home_path.h"

namespace {

// The message in account_name_problem spells this number out, so the two must change together.
constexpr std::size_t kLongestName = 32;

// Plain ASCII ranges do not depend on the locale; the bytes of a UTF-8 letter such as "é" fall
// outside them and are refused.
bool name_character(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

std::string working_directory()
{
    char buffer[PATH_MAX];
    return ::getcwd(buffer, sizeof buffer) ? std::string(buffer) : std::string("/");
}

// The path's parts, without empty and "." ones, ".." taking one back.
std::vector<std::string> parts_of(const std::string& path)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    // The last part sets start to size() + 1, which ends the loop. "/a//b/../c" gives a and c; a
    // ".." with nothing before it is dropped.
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        const std::string part = path.substr(start, end - start);
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    return parts;
}

std::string joined(const std::vector<std::string>& parts, std::size_t count)
{
    std::string path;
    for (std::size_t i = 0; i < count; ++i)
        path += "/" + parts[i];
    // With count 0 the answer is the root, the last prefix canonical_path tries.
    return path.empty() ? "/" : path;
}

enum class Overlap { None, Same, Inside, Holds };

// The answer is told from a's side: Inside means a lies below b. Both paths must be canonical,
// since they are compared as text.
Overlap overlap_of(const std::string& a, const std::string& b)
{
    if (a == b)
        return Overlap::Same;
    const auto below = [](const std::string& inner, const std::string& outer) {
        // The slash test keeps "/d/OneDrive" from counting as inside "/d/One". The root is handled
        // apart because it ends in its own slash: in "/d" the character after it is "d", not
        // another slash.
        return outer == "/" || (inner.size() > outer.size() && inner.compare(0, outer.size(), outer) == 0 &&
                                inner[outer.size()] == '/');
    };
    if (below(a, b))
        return Overlap::Inside;
    if (below(b, a))
        return Overlap::Holds;
    return Overlap::None;
}

std::optional<std::string> refusal_between(const std::string& folder, const std::string& other,
                                           const std::string& other_account)
{
    switch (overlap_of(folder, other)) {
    case Overlap::None:
        return std::nullopt;
    case Overlap::Same:
        // TRANSLATORS: %1 is a folder's path, %2 an account's name.
        return Glib::ustring::compose(_("The folder %1 is already used by the account %2."), folder, other_account)
            .raw();
    case Overlap::Inside:
        // TRANSLATORS: %1 and %2 are folders' paths, %3 an account's name.
        return Glib::ustring::compose(_("The folder %1 lies inside %2, a folder of the account %3."), folder, other,
                                      other_account)
            .raw();
    case Overlap::Holds:
        // TRANSLATORS: %1 and %2 are folders' paths, %3 an account's name.
        return Glib::ustring::compose(_("The folder %1 holds %2, a folder of the account %3."), folder, other,
                                      other_account)
            .raw();
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> account_name_problem(const std::string& name, const std::vector<AccountEntry>& taken)
{
    if (name.empty())
        return std::string(_("An account needs a name."));
    if (name.size() > kLongestName)
        return std::string(_("An account's name may be at most 32 characters long."));
    for (char c : name)
        if (!name_character(c))
            return std::string(_("An account's name may hold only letters, digits and hyphens."));
    // The comparison is exact, so "Work" and "work" are two different names.
    for (const auto& account : taken)
        if (account.name == name)
            // TRANSLATORS: %1 is an account's name.
            return Glib::ustring::compose(_("There is an account named %1 already."), name).raw();
    return std::nullopt;
}

std::string account_display_name(const AccountEntry& account)
{
    return account.is_first() ? std::string(_("OneDrive")) : account.name;
}

std::string title_for_account(const std::string& title, const std::string& account_label)
{
    if (account_label.empty())
        return title;
    // TRANSLATORS: a window's title with the account it is about: %1 is the
    // title ("Sync stopped"), %2 the account's name ("work", "OneDrive").
    return Glib::ustring::compose(_("%1 \u2014 %2"), title, account_label).raw();
}

std::optional<std::string> default_account_config_dir(const std::string& name)
{
    auto config_home = user_config_directory();
    if (!config_home)
        return std::nullopt;
    // The name is appended unchecked; account_name_problem is what keeps a slash out of it.
    return *config_home + "/onedrive-" + name;
}

std::optional<std::string> default_account_sync_dir(const std::string& name)
{
    auto home = client_files::home_directory();
    if (!home)
        return std::nullopt;
    return *home + "/OneDrive - " + name;
}

std::string effective_config_dir(const AccountEntry& account)
{
    if (!account.config_dir.empty())
        return account.config_dir;
    return client_files::config_directory().value_or("");
}

std::string canonical_path(const std::string& path)
{
    // A relative path is taken from the working directory, and an empty one becomes the working
    // directory itself.
    const std::vector<std::string> parts = parts_of(path[0] == '/' ? path : working_directory() + "/" + path);
    // The longest part that exists is resolved; what lies below it follows.
    for (std::size_t count = parts.size();; --count) {
        const std::string existing = joined(parts, count);
        // Given nullptr, realpath allocates the buffer, which must be released with free. Any
        // failure, not just a missing part, moves on to the next shorter prefix.
        if (char* resolved = ::realpath(existing.c_str(), nullptr)) {
            std::string result = resolved;
            std::free(resolved);
            for (std::size_t i = count; i < parts.size(); ++i)
                result += (result == "/" ? "" : "/") + parts[i];
            return result;
        }
        // This must be tested before the loop's decrement: count is unsigned and would wrap around
        // below 0.
        if (count == 0)
            return joined(parts, parts.size());
    }
}

std::optional<std::string> account_refusal(const std::vector<AccountEntry>& accounts, const AccountEntry& candidate)
{
    // An unchosen folder stays "", because canonical_path would turn it into the working directory
    // and compare that instead.
    const std::string sync_dir = candidate.sync_dir.empty() ? "" : canonical_path(candidate.sync_dir);
    const std::string config_dir = canonical_path(effective_config_dir(candidate));
    if (!sync_dir.empty() && overlap_of(sync_dir, config_dir) != Overlap::None)
        return std::string(_("The sync folder and the client's configuration folder may not lie one inside the other."));
    for (const auto& account : accounts) {
        // This lets an existing account change its folders without clashing with its own old
        // entry.
        if (account.name == candidate.name)
            continue;
        std::vector<std::string> folders{canonical_path(effective_config_dir(account))};
        if (!account.sync_dir.empty())
            folders.push_back(canonical_path(account.sync_dir));
        // The sync folder is tested first, so when both folders clash with the same account the
        // message is about the sync folder.
        for (const auto& own : {sync_dir, config_dir}) {
            if (own.empty())
                continue;
            for (const auto& other : folders)
                if (auto refusal = refusal_between(own, other, account_display_name(account)))
                    return refusal;
        }
    }
    return std::nullopt;
}
