/*
 * Deletes a path and its subtree without leaving the mount of the top folder. remove_tree looks at
 * the path without following links. For a folder, it opens the folder and hands its place to a
 * Remover as the reference. Remover::clear first lists each folder's names and then works through
 * them by descriptor. It enters a subfolder only when that subfolder is on the reference mount and
 * is still the folder it looked at. A failure does not stop the walk: only the first is kept and
 * reported through *why.
 */
#include "qr_common_utility/remove_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "util/unique_fd.h"

namespace
{

// What tells one mount from another: its id where the kernel reports one
// (5.8 and later; it also tells bind mounts of one filesystem apart), the
// device otherwise.
struct Place {
    bool ok = false;
    bool dir = false;
    bool mount_root = false;
    uint64_t mount = 0;
    uint64_t dev = 0;
    uint64_t ino = 0;
};

// An empty name looks at dirfd itself. On failure ok stays false and errno still holds the statx
// error for the caller.
Place place_of(int dirfd, const char* name)
{
    struct statx sx {
    };
    Place p;
    if (::statx(dirfd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | (*name ? 0 : AT_EMPTY_PATH),
                STATX_TYPE | STATX_INO | STATX_MNT_ID, &sx) != 0)
        return p;
    p.ok = true;
    p.dir = S_ISDIR(sx.stx_mode);
    p.mount_root = (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) && (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT);
    p.mount = (sx.stx_mask & STATX_MNT_ID) ? sx.stx_mnt_id : 0;
    // Major and minor are packed into one number: major 8, minor 1 gives 0x800000001.
    p.dev = (uint64_t{sx.stx_dev_major} << 32) | sx.stx_dev_minor;
    p.ino = sx.stx_ino;
    return p;
}

bool other_mount(const Place& p, const Place& root)
{
    // A mount id of 0 means the kernel did not report one, and then only the root flag and the
    // device decide.
    return p.mount_root || p.dev != root.dev || (p.mount != 0 && root.mount != 0 && p.mount != root.mount);
}

class Remover
{
  public:
    explicit Remover(const Place& root) : root_(root) {}

    // Empties the folder open at fd (shown as `shown`); false when something stayed.
    bool clear(int fd, const std::string& shown)
    {
        // All names are read before anything is removed, so unlinking never runs beside readdir on
        // the same stream.
        std::vector<std::string> names;
        {
            // closedir closes only the duplicate, so fd stays open for the caller.
            DIR* d = ::fdopendir(::dup(fd));
            if (!d)
                return stayed(shown, std::strerror(errno));
            errno = 0;
            while (const dirent* e = ::readdir(d)) {
                if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                    names.emplace_back(e->d_name);
            }
            const int err = errno;
            ::closedir(d);
            if (err != 0)
                return stayed(shown, std::strerror(err));
        }
        bool all = true;
        for (const std::string& name : names) {
            const std::string path = shown + "/" + name;
            const Place p = place_of(fd, name.c_str());
            if (!p.ok) {
                // ENOENT means the entry vanished meanwhile, and it counts as removed.
                if (errno != ENOENT)
                    all = stayed(path, std::strerror(errno));
                continue;
            }
            if (p.dir) {
                if (other_mount(p, root_)) {
                    all = stayed(path, "something is mounted there");
                    continue;
                }
                util::UniqueFd sub(::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
                if (!sub) {
                    all = stayed(path, std::strerror(errno));
                    continue;
                }
                // Swapped for something else between the look and the open: left alone.
                const Place opened = place_of(sub.get(), "");
                if (!opened.ok || opened.ino != p.ino || other_mount(opened, root_)) {
                    all = stayed(path, "it changed while being removed");
                    continue;
                }
                // A folder that was not fully emptied is not removed itself.
                if (!clear(sub.get(), path)) {
                    all = false;
                    continue;
                }
            }
            if (::unlinkat(fd, name.c_str(), p.dir ? AT_REMOVEDIR : 0) != 0 && errno != ENOENT)
                all = stayed(path, std::strerror(errno));
        }
        return all;
    }

    std::string first;

  private:
    bool stayed(const std::string& path, const std::string& reason)
    {
        // Only the first failure is kept; later ones only make the result false.
        if (first.empty())
            first = path + ": " + reason;
        return false;
    }

    Place root_;
};

} // namespace

bool remove_tree(const std::string& path, std::string* why)
{
    // A path that does not exist counts as removed.
    const Place top = place_of(AT_FDCWD, path.c_str());
    if (!top.ok) {
        if (errno == ENOENT)
            return true;
        *why = path + ": " + std::strerror(errno);
        return false;
    }
    if (top.dir) {
        util::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!fd) {
            *why = path + ": " + std::strerror(errno);
            return false;
        }
        // The reference is taken from the opened descriptor, not from the earlier look by path.
        Remover remover(place_of(fd.get(), ""));
        if (!remover.clear(fd.get(), path)) {
            *why = remover.first;
            return false;
        }
    }
    if ((top.dir ? ::rmdir(path.c_str()) : ::unlink(path.c_str())) != 0 && errno != ENOENT) {
        *why = path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}
