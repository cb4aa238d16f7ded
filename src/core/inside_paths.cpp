/*
 * Places an absolute path under the sync folder or refuses it. relative() splits off the last
 * name, resolved_folder() resolves what comes before it, and inside() compares the joined result
 * with m_root. The constructor fills m_root once; while it is empty, relative() refuses every
 * path. The answers of resolved_folder(), refusals included, stay in m_folders, so one object does
 * not notice a folder's links changing later.
 */
#include "core/inside_paths.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

std::optional<std::string> real_path(const std::string& path)
{
    // With a null buffer realpath() allocates the result with malloc(), so free() is its deleter.
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    if (!resolved)
        return std::nullopt;
    return std::string(resolved.get());
}

std::string join(const std::string& folder, const std::string& name)
{
    if (folder == "/")
        return folder + name;
    return folder + "/" + name;
}

// Needs a slash in `path`. "/a/b" gives "/a" and "b"; "/a" gives "/" and "a", where cutting at the
// slash would leave an empty folder.
std::pair<std::string, std::string> split_last(const std::string& path)
{
    const auto slash = path.rfind('/');
    if (slash == 0)
        return {"/", path.substr(1)};
    return {path.substr(0, slash), path.substr(slash + 1)};
}

bool has_parent_step(const std::string& relative)
{
    for (std::size_t start = 0; start <= relative.size();) {
        std::size_t end = relative.find('/', start);
        if (end == std::string::npos)
            end = relative.size();
        if (relative.compare(start, end - start, "..") == 0 && end - start == 2)
            return true;
        start = end + 1;
    }
    return false;
}

}  // namespace

// "/a/./b/../c/" becomes "/a/c", and an empty path becomes ".". A ".." with nothing left to take
// out is dropped, in relative paths too: "../a" becomes "a".
std::string normalize_lexically(const std::string& path)
{
    std::vector<std::string> parts;
    for (std::size_t start = 0; start <= path.size();) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        std::string part = path.substr(start, end - start);
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(std::move(part));
        }
        start = end + 1;
    }
    std::string normalized = path.empty() || path.front() != '/' ? "" : "/";
    for (const auto& part : parts) {
        if (!normalized.empty() && normalized.back() != '/')
            normalized += '/';
        normalized += part;
    }
    return normalized.empty() ? "." : normalized;
}

InsidePaths::InsidePaths(const std::string& sync_dir)
{
    if (sync_dir.empty() || sync_dir.front() != '/')
        return;
    if (auto root = real_path(sync_dir))
        m_root = *root;
}

std::optional<std::string> InsidePaths::relative(const std::string& path)
{
    if (!usable() || path.empty() || path.front() != '/')
        return std::nullopt;
    // ".." is taken lexically only after the links before it are resolved:
    // "link/.." is where the link points to's parent, not the link's folder.
    if (path == "/")
        return inside("/");
    const auto [folder, name] = split_last(path);
    // With such an ending there is no entry name to keep, so the whole path is resolved, a final
    // link included: "/sync/link/" answers for what the link points to.
    if (name.empty() || name == "." || name == "..") {
        auto whole = resolved_folder(path);
        return whole ? inside(*whole) : std::nullopt;
    }
    auto resolved = resolved_folder(folder);
    if (!resolved)
        return std::nullopt;
    const std::string entry = join(*resolved, name);
    struct stat status {};
    if (::lstat(entry.c_str(), &status) == 0 && S_ISLNK(status.st_mode)) {
        // A link that points out of the folder (or nowhere) is refused: its
        // contents would be what is outside.
        auto target = real_path(entry);
        if (!target || !inside(*target))
            return std::nullopt;
    }
    return inside(entry);
}

// The existing part resolved on the disk, the rest lexically.
std::optional<std::string> InsidePaths::resolved_folder(const std::string& folder)
{
    if (auto known = m_folders.find(folder); known != m_folders.end())
        return known->second.empty() ? std::nullopt : std::optional<std::string>(known->second);
    std::string existing = folder;
    std::string rest;
    std::optional<std::string> resolved;
    // Climbs until something resolves: with only "/sync" there, "/sync/new/deep" leaves "new/deep"
    // in `rest`. The stop at "/" is needed because split_last("/") gives "/" again.
    while (!(resolved = real_path(existing))) {
        if (existing == "/")
            break;
        auto [parent, name] = split_last(existing);
        rest = rest.empty() ? name : name + "/" + rest;
        existing = parent;
    }
    std::string answer;
    // After a missing component ".." could only be taken lexically, which
    // the kernel would not do: such a path names nothing, and is refused.
    if (resolved && !has_parent_step(rest))
        answer = rest.empty() ? *resolved : join(*resolved, normalize_lexically(rest));
    // An empty answer records the refusal; a resolved path is never empty, so the two cannot be
    // confused.
    m_folders.emplace(folder, answer);
    return answer.empty() ? std::nullopt : std::optional<std::string>(answer);
}

std::optional<std::string> InsidePaths::inside(const std::string& resolved) const
{
    if (resolved == m_root)
        return std::string();
    // The slash keeps siblings out: with root "/home/u/sync", "/home/u/sync2/a" is refused and
    // "/home/u/sync/a" gives "a". The root "/" already ends in one.
    const std::string prefix = m_root == "/" ? m_root : m_root + "/";
    if (resolved.compare(0, prefix.size(), prefix) != 0)
        return std::nullopt;
    return resolved.substr(prefix.size());
}
