#pragma once
// A fresh folder per test, removed afterwards, and small file-system helpers.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>

struct TestFolder {
    std::string path;
    TestFolder()
    {
        char tmpl[] = "/tmp/qr-extract-test.XXXXXX";
        path = ::mkdtemp(tmpl);
    }
    ~TestFolder()
    {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::string operator/(const std::string& rel) const { return path + "/" + rel; }
};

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
