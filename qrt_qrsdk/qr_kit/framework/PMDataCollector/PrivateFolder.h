#pragma once
// A fresh folder that only its owner can enter (mode 0700, made by mkdtemp, so
// nothing planted beforehand can stand in for it), removed with everything in
// it when the object goes; links inside are removed, never followed. Every
// file the identity-module collection creates (images, mount point, staged
// udev rules) lives in one.
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

class PrivateFolder
{
  public:
    // A folder named base + "/vorn-pm.XXXXXX"; path() is "" when it cannot be made.
    explicit PrivateFolder(const std::string& base)
    {
        std::string pattern = base + "/vorn-pm.XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (::mkdtemp(name.data()) != nullptr)
            path_ = name.data();
    }
    ~PrivateFolder()
    {
        if (!path_.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(path_, ec);
        }
    }
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;

    const std::string& path() const { return path_; }

  private:
    std::string path_;
};
