#pragma once
// Makes a folder the process's current directory for a scope, as the flows
// do with the working folder. Free of GoogleTest, like temp_dir.h.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "temp_dir.h"

namespace testsupport
{

class CurrentDirectory
{
  public:
    // Throws when the folder cannot be entered: the test must not go on
    // writing into the folder it started in.
    explicit CurrentDirectory(const std::string& folder) : saved_(std::filesystem::current_path())
    {
        if (::chdir(folder.c_str()) != 0)
            throw std::system_error(errno, std::generic_category(), "chdir " + folder);
    }
    // Every later test would run in the wrong folder: stop the process.
    ~CurrentDirectory()
    {
        if (::chdir(saved_.c_str()) != 0) {
            std::fprintf(stderr, "cannot return to %s\n", saved_.c_str());
            std::abort();
        }
    }
    CurrentDirectory(const CurrentDirectory&) = delete;
    CurrentDirectory& operator=(const CurrentDirectory&) = delete;

  private:
    std::string saved_;
};

// A fresh temporary folder that is the current directory while the object
// lives; the previous one comes back before the folder goes.
class TempWorkDir
{
  public:
    const TempDir& dir() const { return dir_; }

  private:
    TempDir dir_;
    CurrentDirectory cwd_{dir_.path()};
};

} // namespace testsupport
