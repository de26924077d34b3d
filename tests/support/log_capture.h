#pragma once
// The process logger routed into a private folder for a test.
#include <filesystem>
#include <string>
#include <vector>

#include "logger_reset.h"
#include "qr_logger/logger.h"
#include "temp_dir.h"
#include "util/file_io.h"

namespace testsupport
{

// Routes the process logger into a private folder (a fresh one per capture).
class LogCapture
{
  public:
    LogCapture()
    {
        std::filesystem::create_directories(dir_.path() + "/support");
        LogSetup setup;
        setup.folder = dir_.path() + "/";
        drop_logger();
        init_logger(setup);
    }
    ~LogCapture() { drop_logger(); }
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
