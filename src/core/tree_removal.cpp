/*
 * Deletes a tree depth first: the top entry is handled by its path, everything below it relative
 * to open directory descriptors. empty_directory and remove_entry call each other level by level,
 * so a folder's contents go before the folder itself. Each directory is compared with
 * ProtectedDirectories before it is opened. A failure leaves the remaining siblings to be tried,
 * and the first one recorded becomes the result.
 */
#include "core/tree_removal.h"

#include "core/unique_fd.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

namespace tree_removal {

namespace {

// An inode number is unique only within its filesystem, so the device has to match as well.
struct Identity {
    dev_t device;
    ino_t inode;
    bool operator==(const Identity& other) const { return device == other.device && inode == other.inode; }
};

Identity identity_of(const struct stat& status) { return {status.st_dev, status.st_ino}; }

// The directories that must survive, with why. Compared by device and inode
// rather than by name, so "/home/u/.", a bind mount of the home directory or
// a path through a symbolic link cannot slip past.
class ProtectedDirectories {
public:
    explicit ProtectedDirectories(const std::optional<std::string>& home)
    {
        add("/", "it is the root directory");
        if (!home || home->empty())
            return;
        // The parents are cut from the resolved path, since those of a symbolic link's own path
        // may be different directories.
        std::string chain = resolved(*home);
        add(chain, "it is the home directory");
        // "/home/u" adds "/home" and then stops, because the slash left is at position 0 and the
        // root is already in the list.
        for (auto slash = chain.rfind('/'); slash != std::string::npos && slash > 0; slash = chain.rfind('/')) {
            chain.erase(slash);
            add(chain, "it contains the home directory");
        }
    }

    std::optional<std::string> refusal(const Identity& directory, const std::string& shown_path) const
    {
        for (const auto& [identity, reason] : m_entries) {
            if (identity == directory)
                return "refusing to delete " + shown_path + ": " + reason;
        }
        return std::nullopt;
    }

private:
    static std::string resolved(const std::string& path)
    {
        char buffer[PATH_MAX];
        if (::realpath(path.c_str(), buffer))
            return buffer;
        // An unresolvable path is used as it stands; add then leaves out the levels that stat
        // cannot reach.
        return path;
    }

    void add(const std::string& path, const char* reason)
    {
        // stat follows links, so the identity stored is that of the directory and not of a link to
        // it.
        struct stat status {};
        if (::stat(path.c_str(), &status) == 0)
            m_entries.emplace_back(identity_of(status), reason);
    }

    std::vector<std::pair<Identity, std::string>> m_entries;
};

struct CloseDirectoryStream {
    void operator()(DIR* stream) const { ::closedir(stream); }
};
using DirectoryStream = std::unique_ptr<DIR, CloseDirectoryStream>;

class TreeRemover {
public:
    explicit TreeRemover(const std::optional<std::string>& home) : m_protected(home) {}

    void remove_path(const std::string& path)
    {
        struct stat status {};
        if (::lstat(path.c_str(), &status) != 0) {
            // Nothing at the path counts as success, as the tree is already gone.
            if (errno != ENOENT)
                record_errno();
            return;
        }
        if (!S_ISDIR(status.st_mode)) {
            // Also a link to a directory: only the link goes.
            if (::unlink(path.c_str()) != 0)
                record_errno();
            return;
        }
        if (refused(identity_of(status), path))
            return;
        // O_NOFOLLOW: if the folder was swapped for a link since the lstat,
        // fail instead of emptying whatever the link points at.
        UniqueFd directory(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!directory) {
            record_errno();
            return;
        }
        empty_directory(std::move(directory), path);
        if (::rmdir(path.c_str()) != 0)
            record_errno();
    }

    std::optional<std::string> first_error() const { return m_first_error; }

private:
    void record(std::string text)
    {
        // Later failures are often consequences: one file that cannot be deleted makes the removal
        // of every folder above it fail as not empty. The first text names the cause.
        if (!m_first_error)
            m_first_error = std::move(text);
    }

    void record_errno() { record(std::system_category().message(errno)); }

    bool refused(const Identity& directory, const std::string& shown_path)
    {
        auto refusal = m_protected.refusal(directory, shown_path);
        if (refusal)
            record(*refusal);
        return refusal.has_value();
    }

    // Names are read in full before anything is unlinked: removing entries
    // while readdir walks the same directory may make it skip some.
    std::vector<std::string> entry_names(DIR* stream)
    {
        std::vector<std::string> names;
        // readdir returns null both at the end and on an error, and only errno tells them apart.
        // It is cleared before each call, since building the strings in between may set it.
        errno = 0;
        while (const dirent* entry = ::readdir(stream)) {
            std::string name = entry->d_name;
            if (name != "." && name != "..")
                names.push_back(std::move(name));
            errno = 0;
        }
        if (errno != 0)
            record_errno();
        // After a read error the names collected so far are still returned, and so still deleted.
        return names;
    }

    void empty_directory(UniqueFd directory, const std::string& shown_path)
    {
        // fdopendir takes the descriptor over only on success; until then it stays with
        // `directory`, which is why the release comes after the check.
        DirectoryStream stream(::fdopendir(directory.get()));
        if (!stream) {
            record_errno();
            return;
        }
        directory.release();  // now owned by the stream
        // Borrowed from the stream, which has to stay open until the loop below is done.
        int parent = ::dirfd(stream.get());
        for (const auto& name : entry_names(stream.get()))
            remove_entry(parent, name, shown_path + "/" + name);
    }

    void remove_entry(int parent, const std::string& name, const std::string& shown_path)
    {
        struct stat status {};
        // Looked up relative to the open parent, so renaming or replacing a folder higher up
        // cannot redirect the deletion. shown_path serves only for messages.
        if (::fstatat(parent, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            // An entry that vanished since the names were read is no failure.
            if (errno != ENOENT)
                record_errno();
            return;
        }
        if (!S_ISDIR(status.st_mode)) {
            if (::unlinkat(parent, name.c_str(), 0) != 0 && errno != ENOENT)
                record_errno();
            return;
        }
        // A refused directory stays with its contents, so the folders above it stay too, while its
        // siblings are still deleted.
        if (refused(identity_of(status), shown_path))
            return;
        // O_NOFOLLOW makes this fail if the entry became a link after the check above.
        UniqueFd child(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!child) {
            record_errno();
            return;
        }
        empty_directory(std::move(child), shown_path);
        // Tried even when the emptying failed; the not-empty error that follows is then dropped in
        // favour of the earlier one.
        if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
            record_errno();
    }

    ProtectedDirectories m_protected;
    std::optional<std::string> m_first_error;
};

}  // namespace

std::optional<std::string> remove_tree(const std::string& path, const std::optional<std::string>& home)
{
    // "folder/" would make the system resolve a link in the folder's place.
    std::string trimmed = path;
    // "folder//" becomes "folder", while "/" keeps its one slash and is refused as the root.
    while (trimmed.size() > 1 && trimmed.back() == '/')
        trimmed.pop_back();
    TreeRemover remover(home);
    remover.remove_path(trimmed);
    return remover.first_error();
}

}  // namespace tree_removal
