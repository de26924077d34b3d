#pragma once
// A working folder for plugin runs: the logger routed into the test, the
// folder made the current directory and the logger's temp_folder_path, and
// small shell-script plugins written into it.
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "current_directory.h"
#include "log_capture.h"

namespace runnertest
{

class PluginFolder
{
  public:
    PluginFolder() { logger_set_temp_folder_path(dir_.path()); }
    PluginFolder(const PluginFolder&) = delete;
    PluginFolder& operator=(const PluginFolder&) = delete;

    const std::string& path() const { return dir_.path(); }
    const testsupport::LogCapture& log() const { return log_; }
    std::string write(const std::string& name, const std::string& bytes) const { return dir_.write(name, bytes); }
    std::string read(const std::string& name) const { return util::read_file(dir_.file(name)).value_or("<missing>"); }
    bool exists(const std::string& name) const { return ::access(dir_.file(name).c_str(), F_OK) == 0; }

    // An executable "#!/bin/sh" script.
    void plugin(const std::string& name, const std::string& body) const
    {
        ::chmod(write(name, "#!/bin/sh\n" + body + "\n").c_str(), 0755);
    }

  private:
    testsupport::LogCapture log_;
    testsupport::TempDir dir_;
    testsupport::CurrentDirectory cwd_{dir_.path()};
};

} // namespace runnertest
