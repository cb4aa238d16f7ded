#pragma once

#include <optional>
#include <string>
#include <unordered_map>

// Decides which absolute paths a file manager may ask about: those that are,
// once their symbolic links and ".." are resolved, the sync folder or under
// it. The answer is the path relative to the sync folder, as the client and
// the model name entries ("" for the folder itself).
//
// The existing part of each path is resolved on the disk as realpath(3)
// would; what does not exist (yet) is taken lexically, since it can hold no
// link. The last component stays the entry's own name, so a link inside the
// folder answers for itself, not for what it points to; but it is refused
// when it points out of the folder. One object serves one batch of paths: the
// folders resolved stay known for the next path, since a file manager asks
// for a whole folder's entries at once.
class InsidePaths {
public:
    explicit InsidePaths(const std::string& sync_dir);

    // The sync folder was there to be resolved.
    bool usable() const { return !m_root.empty(); }
    std::optional<std::string> relative(const std::string& path);

private:
    std::optional<std::string> resolved_folder(const std::string& folder);
    std::optional<std::string> inside(const std::string& resolved) const;

    std::string m_root;
    // Folder as asked -> resolved folder ("" when it could not be resolved).
    std::unordered_map<std::string, std::string> m_folders;
};

// `path` with ".", "..", repeated and trailing slashes taken out lexically;
// an absolute path stays absolute and ".." never climbs over "/".
std::string normalize_lexically(const std::string& path);
