/*
 * Creates a directory and any missing parents, then checks the result. An existing regular file,
 * or a path whose last component is a symbolic link to a directory, is refused with a printed
 * message, while an existing real directory is accepted as is.
 */
#include "qr_common_utility/create_dir_checked.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

namespace
{

bool make_parents(const std::string& path, mode_t mode)
{
    // Walk the components; parents get the same requested mode.
    for (size_t pos = path.find('/', 1); pos != std::string::npos; pos = path.find('/', pos + 1)) {
        std::string part = path.substr(0, pos);
        // EEXIST is passed over even when a file holds that name; the final stat in
        // create_dir_checked catches that case.
        if (::mkdir(part.c_str(), mode) != 0 && errno != EEXIST)
            return false;
    }
    return ::mkdir(path.c_str(), mode) == 0 || errno == EEXIST;
}

} // namespace

bool create_dir_checked(const std::string& path, mode_t mode)
{
    struct stat st {
    };
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISREG(st.st_mode)) {
            std::printf("File already exists: %s\n", path.c_str());
            return false;
        }
        if (S_ISDIR(st.st_mode)) {
            // A trailing "/" would make lstat follow the link.
            std::string bare = path;
            while (bare.size() > 1 && bare.back() == '/')
                bare.pop_back();
            struct stat lst {
            };
            if (::lstat(bare.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
                std::printf("Security risk; directory is a symbolic link: %s\n", path.c_str());
                return false;
            }
            return true;
        }
    }
    if (path.empty() || !make_parents(path, mode))
        return false;
    struct stat created {
    };
    return ::stat(path.c_str(), &created) == 0 && S_ISDIR(created.st_mode);
}
