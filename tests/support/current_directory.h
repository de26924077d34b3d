#pragma once
// Makes a folder the process's current directory for a scope, as the flows
// do with the working folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace testsupport
{

class CurrentDirectory
{
  public:
    explicit CurrentDirectory(const std::string& folder) : saved_(std::filesystem::current_path())
    {
        EXPECT_EQ(::chdir(folder.c_str()), 0) << folder;
    }
    ~CurrentDirectory()
    {
        if (::chdir(saved_.c_str()) != 0)
            ADD_FAILURE() << "cannot return to " << saved_;
    }
    CurrentDirectory(const CurrentDirectory&) = delete;
    CurrentDirectory& operator=(const CurrentDirectory&) = delete;

  private:
    std::string saved_;
};

} // namespace testsupport
