#pragma once
// The "{function}() - Begin" / "{function}() - End" pair of a step: Begin is
// logged at construction, End when the scope is left by any path, or earlier
// through end() where the step logs more after its End line.
#include <string>
#include <string_view>

#include "qr_logger/logger.h"

class LogScope
{
  public:
    explicit LogScope(std::string_view function, std::string_view begin = " - Begin", std::string_view end = " - End")
        : end_line_(std::string(function) + "()" + std::string(end))
    {
        write_log(std::string(function) + "()" + std::string(begin));
    }
    ~LogScope() { end(); }
    LogScope(const LogScope&) = delete;
    LogScope& operator=(const LogScope&) = delete;

    // Logs the End line now; later calls and the destructor log nothing.
    void end()
    {
        if (!ended_)
            write_log(end_line_);
        ended_ = true;
    }
    // The step ends without its End line (it logs its own closing words).
    void dismiss() { ended_ = true; }

  private:
    std::string end_line_;
    bool ended_ = false;
};
