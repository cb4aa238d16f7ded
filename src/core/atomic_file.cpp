#include "core/atomic_file.h"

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

bool write_all(int fd, const std::string& content)
{
    const char* data = content.data();
    size_t left = content.size();
    while (left > 0) {
        ssize_t n = ::write(fd, data, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        left -= static_cast<size_t>(n);
    }
    return true;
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

}  // namespace

bool replace_file_atomically(const std::string& path, const std::string& content,
                             mode_t mode_if_new, std::string* error)
{
    mode_t mode = mode_if_new;
    struct stat existing {};
    if (::stat(path.c_str(), &existing) == 0) {
        if (!S_ISREG(existing.st_mode)) {
            errno = EISDIR;
            return fail(error, path);
        }
        mode = existing.st_mode & 07777;
    }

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
