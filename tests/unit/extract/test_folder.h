#pragma once
// The temporary folder and small file-system helpers of the extraction tests.
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>

#include "temp_dir.h"

// Every path below root, relative, folders with a trailing "/"; links are not followed.
inline std::set<std::string> tree(const std::string& root)
{
    std::set<std::string> out;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        std::string rel = it->path().lexically_relative(root).string();
        if (it->is_directory() && !it->is_symlink())
            rel += "/";
        out.insert(rel);
    }
    return out;
}

inline mode_t mode_of(const std::string& path)
{
    struct stat st {
    };
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}
