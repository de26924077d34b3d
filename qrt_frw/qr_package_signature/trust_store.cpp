/*
 * Loads the public keys a server trusts: the built-in key texts come first, then the ".pub" files
 * of one folder in name order. The folder is opened once and its descriptor is checked for root
 * ownership and mode, then listed, and each key file is opened relative to that descriptor,
 * checked the same way and parsed. The first problem stops loading and is returned in `problem`,
 * alongside whatever keys were gathered up to then. A folder that does not exist at all gives the
 * built-in keys and no problem.
 */
#include "qr_package_signature/trust_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "util/unique_fd.h"

namespace package_signature
{
namespace
{

// Key files larger than this, like files that are not regular files, are reported as "not a key
// file" rather than read.
constexpr off_t kMaxKeyFile = 4096;

// Root-owned and not writable by group or others: nobody but root can plant or change a key.
std::string unsafe_owner_or_mode(const struct stat& st, const std::string& what)
{
    if (st.st_uid != 0)
        return what + " is not owned by root";
    if (st.st_mode & (S_IWGRP | S_IWOTH))
        return what + " is writable by group or others";
    // An empty result means both checks passed; callers treat any other text as the problem
    // itself.
    return "";
}

// The checks run on `fstat` of the opened descriptor, so the file that was checked is the file
// that is read. `O_NOFOLLOW` refuses a symbolic link as the last name. `O_NONBLOCK` keeps a FIFO
// from holding `open` until a writer appears, and the `S_ISREG` test then rejects it.
bool read_key_file(int dir, const std::string& name, const std::string& path, std::string* text, std::string* problem)
{
    util::UniqueFd fd(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    struct stat st {
    };
    if (!fd || ::fstat(fd.get(), &st) != 0) {
        *problem = "trusted key " + path + " cannot be read: " + std::strerror(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode) || st.st_size > kMaxKeyFile) {
        *problem = "trusted key " + path + " is not a key file";
        return false;
    }
    // The assignment inside the condition writes the owner or mode text straight into `*problem`.
    if (!(*problem = unsafe_owner_or_mode(st, "trusted key " + path)).empty())
        return false;
    text->resize(static_cast<size_t>(st.st_size));
    // Exactly `st_size` bytes are expected from offset 0; an error (-1) or a short read, for
    // example from a file that shrank after `fstat`, fails.
    if (::pread(fd.get(), text->data(), text->size(), 0) != st.st_size) {
        *problem = "trusted key " + path + " cannot be read";
        return false;
    }
    return true;
}

} // namespace

// Built-in keys are numbered from 1 in messages. A damaged built-in key returns before the folder
// is opened.
TrustStore load_trust_store(const std::string& folder, const std::vector<std::string_view>& built_in)
{
    TrustStore store;
    for (size_t i = 0; i < built_in.size(); ++i) {
        std::string err;
        auto key = parse_public_key(built_in[i], &err);
        if (!key) {
            store.problem = "built-in trusted key " + std::to_string(i + 1) + " is damaged: " + err;
            return store;
        }
        key->origin = "built-in key " + std::to_string(i + 1);
        store.keys.push_back(std::move(*key));
    }
    // `O_DIRECTORY` makes the open fail when the path names something other than a directory.
    util::UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) {
        const int err = errno;
        struct stat link {
        };
        // Only a folder that is not there at all means no keys: a link to
        // nothing (a folder renamed away behind it) must not turn the check off.
        if (err != ENOENT || ::lstat(folder.c_str(), &link) == 0)
            store.problem = "trusted-key folder " + folder + " cannot be read: " + std::strerror(err);
        // With ENOENT and a failing `lstat`, `problem` stays empty, so the store holds only the
        // built-in keys and counts as usable.
        return store;
    }
    struct stat st {
    };
    // The owner and mode are checked on the opened descriptor, the same folder that is listed and
    // read through `dir` below.
    if (::fstat(dir.get(), &st) != 0 ||
        !(store.problem = unsafe_owner_or_mode(st, "trusted-key folder " + folder)).empty()) {
        if (store.problem.empty())
            store.problem = "trusted-key folder " + folder + " cannot be read";
        return store;
    }
    // `closedir` closes the descriptor it was given, so it gets a duplicate; `dir` stays open for
    // the `openat` calls in `read_key_file`. A failed `dup` makes `fdopendir` fail and lands in
    // the branch below.
    DIR* d = ::fdopendir(::dup(dir.get()));
    if (!d) {
        store.problem = "trusted-key folder " + folder + " cannot be read";
        return store;
    }
    std::vector<std::string> names;
    // `readdir` returns null both at the end and on error, so only `errno`, cleared beforehand,
    // tells the two apart.
    errno = 0;
    while (dirent* e = ::readdir(d)) {
        const std::string n = e->d_name;
        // The name must be longer than ".pub": "a.pub" (5 characters) is taken, and a file named
        // just ".pub" is skipped.
        if (n.size() > 4 && n.compare(n.size() - 4, 4, ".pub") == 0)
            names.push_back(n);
    }
    const int read_error = errno;
    ::closedir(d);
    // A listing cut short would drop keys without a word.
    if (read_error != 0) {
        store.problem = "trusted-key folder " + folder + " cannot be read: " + std::strerror(read_error);
        return store;
    }
    // Sorting makes the key order independent of directory order; built-in keys stay ahead of all
    // folder keys.
    std::sort(names.begin(), names.end());
    for (const auto& n : names) {
        // The path is used only in messages and as the origin: folder "/x" with "k.pub" gives
        // "/x/k.pub", and a folder ending in '/' gets no second slash.
        const std::string path = folder + (folder.back() == '/' ? "" : "/") + n;
        std::string text, err;
        // `read_key_file` writes its problem straight into the store; keys already added remain.
        if (!read_key_file(dir.get(), n, path, &text, &store.problem))
            return store;
        auto key = parse_public_key(text, &err);
        if (!key) {
            store.problem = "trusted key " + path + " is damaged: " + err;
            return store;
        }
        key->origin = path;
        store.keys.push_back(std::move(*key));
    }
    return store;
}

} // namespace package_signature
