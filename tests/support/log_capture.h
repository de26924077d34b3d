#pragma once
// Test helpers shared by the front-end test folders: a fresh folder per test
// and the process logger routed into it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "logger.h"
#include "util/file_io.h"

namespace testsupport
{

// A fresh folder below the temporary directory, removed with the object.
class TempDir
{
  public:
    TempDir()
    {
        std::string tmpl = (std::filesystem::temp_directory_path() / "qr_test_XXXXXX").string();
        if (::mkdtemp(tmpl.data()) == nullptr)
            ADD_FAILURE() << "mkdtemp failed";
        path_ = tmpl;
    }
    ~TempDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    // Writes bytes to a file of the folder and returns its path.
    std::string write(const std::string& name, const std::string& bytes) const
    {
        std::string p = file(name);
        EXPECT_TRUE(util::write_file(p, bytes)) << p;
        return p;
    }

  private:
    std::string path_;
};

// Routes the process logger into a private folder while it lives.
class LogCapture
{
  public:
    LogCapture()
    {
        std::filesystem::create_directories(dir_.path() + "/support");
        logger_reset_for_tests();
        logger_set_folder_for_tests(dir_.path() + "/");
        init_logger(false, 0, "");
    }
    ~LogCapture() { logger_reset_for_tests(); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::string debug_log() const { return util::read_file(logger_debug_log_path()).value_or(""); }
    std::string main_log() const { return util::read_file(logger_main_log_path()).value_or(""); }
    bool debug_has(const std::string& entry) const { return debug_log().find(entry + "\n\n") != std::string::npos; }
    // True when the debug log holds these entries one after the other.
    bool has(const std::vector<std::string>& entries) const
    {
        std::string run = "\n\n";
        for (const std::string& entry : entries)
            run += entry + "\n\n";
        return debug_log().find(run) != std::string::npos;
    }
    bool has_entry(const std::string& entry) const { return has(std::vector<std::string>{entry}); }
    // How many times the debug log holds exactly this entry.
    size_t count(const std::string& entry) const
    {
        std::string log = debug_log(), needle = "\n\n" + entry + "\n\n";
        size_t n = 0;
        for (size_t at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1))
            ++n;
        return n;
    }

  private:
    TempDir dir_;
};

} // namespace testsupport
