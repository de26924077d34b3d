#pragma once
// Whole-file reads and writes with errors as values.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "util/unique_fd.h"

namespace util
{

// Reads exactly len bytes at off; false on error or end of file.
inline bool pread_exact(int fd, void* buf, size_t len, uint64_t off)
{
    auto* p = static_cast<unsigned char*>(buf);
    while (len > 0) {
        const ssize_t n = ::pread(fd, p, len, static_cast<off_t>(off));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        len -= static_cast<size_t>(n);
        off += static_cast<uint64_t>(n);
    }
    return true;
}

// Reads the whole file; nullopt (and errno set) when it cannot be opened or read.
inline std::optional<std::string> read_file(const std::string& path)
{
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd)
        return std::nullopt;
    std::string out;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return std::nullopt;
        }
        if (n == 0)
            break;
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

// Writes all bytes to fd, retrying short writes; false on error.
inline bool write_all(int fd, std::string_view data)
{
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// Creates or truncates name in the folder dirfd (AT_FDCWD: the current folder)
// for writing, never through a symbolic link and never blocking on a FIFO
// that stands there: the file must end up a regular file. On failure *error
// names the file and what stood in the way (for the log).
inline UniqueFd create_file_at(int dirfd, const std::string& name, mode_t mode, std::string* error = nullptr)
{
    UniqueFd fd(
        ::openat(dirfd, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode));
    struct stat st {
    };
    if (fd && (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))) {
        if (error)
            *error = name + " is no regular file; it is not written";
        return {};
    }
    if (!fd && error) {
        const int err = errno;
        if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
            *error = name + " is a symbolic link; it is not written through";
        else if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode))
            *error = name + " is no regular file; it is not written";
        else
            *error = "cannot create " + name + ": " + std::strerror(err);
        errno = err;
    }
    return fd;
}

// Opens (creating it) a lock file that only this user may open: a regular
// file of the effective user, never through a link, never blocking on a FIFO,
// made private when it is not. A lock on anything someone else can open would
// let them hold it. On failure *problem says why (for the log).
inline UniqueFd open_lock_file(const std::string& path, std::string* problem = nullptr)
{
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
    std::string why;
    struct stat st {
    };
    if (!fd)
        why = "cannot create the lock file " + path + ": " + std::strerror(errno);
    else if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
        why = "the lock file " + path + " is not a regular file of user " + std::to_string(::geteuid());
    else if ((st.st_mode & 077) != 0 && ::fchmod(fd.get(), 0600) != 0)
        why = "cannot make the lock file " + path + " private: " + std::strerror(errno);
    if (why.empty())
        return fd;
    if (problem)
        *problem = why;
    return {};
}

// Creates or truncates path (never through a link at its name) and writes data; false on any error.
inline bool write_file(const std::string& path, std::string_view data, mode_t mode = 0644, std::string* error = nullptr)
{
    UniqueFd fd = create_file_at(AT_FDCWD, path, mode, error);
    if (!fd)
        return false;
    if (write_all(fd.get(), data))
        return true;
    if (error)
        *error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
}

} // namespace util
