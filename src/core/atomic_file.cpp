#include "core/atomic_file.h"

#include <glib/gi18n.h>
#include <glibmm/ustring.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/unique_fd.h"

namespace {

bool fail(std::string* error, const std::string& what)
{
    if (error)
        *error = what + ": " + std::strerror(errno);
    return false;
}

std::string directory_of(const std::string& path)
{
    auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

// Links followed before a chain counts as a loop, as the kernel does.
constexpr int kMostLinks = 40;

}  // namespace

bool write_all(int fd, const std::string& content)
{
    std::size_t written = 0;
    while (written < content.size()) {
        const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        // A write that takes nothing would only be tried again for ever.
        if (n <= 0)
            return false;
        written += static_cast<std::size_t>(n);
    }
    return true;
}

namespace {

// mkstemp makes the temporary file 0600: nobody else can read it while the
// content goes in, and `mode` is set only after that.
bool replace_with_mode(const std::string& path, const std::string& content, mode_t mode, std::string* error)
{
    std::string temp_path = path + ".XXXXXX";
    UniqueFd fd(::mkstemp(temp_path.data()));
    if (!fd)
        return fail(error, temp_path);

    bool written = ::fchmod(fd.get(), mode) == 0 && write_all(fd.get(), content) && ::fsync(fd.get()) == 0;
    int saved_errno = errno;
    if (!written || ::close(fd.release()) != 0) {
        if (written)
            saved_errno = errno;
        ::unlink(temp_path.c_str());
        errno = saved_errno;
        return fail(error, path);
    }
    if (::rename(temp_path.c_str(), path.c_str()) != 0) {
        saved_errno = errno;
        ::unlink(temp_path.c_str());
        errno = saved_errno;
        return fail(error, path);
    }
    // Make the rename itself durable.
    UniqueFd dir(::open(directory_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir)
        ::fsync(dir.get());
    return true;
}

// Only a regular file is replaced: a directory or device in its place is
// something else the user keeps there.
bool existing_mode(const std::string& path, mode_t* mode, std::string* error)
{
    struct stat existing {};
    if (::stat(path.c_str(), &existing) != 0)
        return true;
    if (!S_ISREG(existing.st_mode)) {
        errno = EISDIR;
        return fail(error, path);
    }
    *mode = existing.st_mode & 07777;
    return true;
}

}  // namespace

bool replace_file_atomically(const std::string& path, const std::string& content,
                             mode_t mode_if_new, std::string* error)
{
    mode_t mode = mode_if_new;
    return existing_mode(path, &mode, error) && replace_with_mode(path, content, mode, error);
}

bool replace_private_file(const std::string& path, const std::string& content, std::string* error)
{
    mode_t ignored = 0;
    return existing_mode(path, &ignored, error) && replace_with_mode(path, content, 0600, error);
}

std::optional<std::string> link_target(const std::string& path, std::string* error)
{
    std::string current = path;
    for (int followed = 0; followed <= kMostLinks; ++followed) {
        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0) {
            if (errno == ENOENT && followed == 0)
                return current;
            if (errno == ENOENT && error) {
                // TRANSLATORS: %1 is the file Nimbrel edits, %2 where its link points.
                *error = Glib::ustring::compose(_("%1 is a symbolic link to %2, which does not exist"), path, current);
                return std::nullopt;
            }
            fail(error, path);
            return std::nullopt;
        }
        if (!S_ISLNK(st.st_mode))
            return current;
        // A link's size may be zero (some file systems) or grow meanwhile:
        // read until the buffer holds all of it.
        std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        for (;;) {
            const ssize_t length = ::readlink(current.c_str(), target.data(), target.size());
            if (length < 0) {
                fail(error, path);
                return std::nullopt;
            }
            if (static_cast<std::size_t>(length) < target.size()) {
                target.resize(static_cast<std::size_t>(length));
                break;
            }
            target.resize(target.size() * 2);
        }
        current = target.front() == '/' ? target : directory_of(current) + "/" + target;
    }
    errno = ELOOP;
    fail(error, path);
    return std::nullopt;
}
