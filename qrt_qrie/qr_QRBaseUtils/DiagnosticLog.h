#pragma once
// The platform library's diagnostic log: one file per process, named by the
// first successful Open, one flushed line per Write. Silent until opened.
#include <cstdint>
#include <mutex>
#include <string>

#include "util/unique_fd.h"

class DiagnosticLog
{
  public:
    // The process-wide log, created on first use and never destroyed.
    static DiagnosticLog& Instance();

    // Only tests make their own; the library always goes through Instance().
    DiagnosticLog() = default;
    DiagnosticLog(const DiagnosticLog&) = delete;
    DiagnosticLog& operator=(const DiagnosticLog&) = delete;

    // Opens (truncating) fileName relative to the working directory, unless a file is already open.
    void Open(const std::string& fileName);
    // Appends "[time] : <file>:<line>: message" when open; does nothing otherwise.
    void Write(const char* sourcePath, int line, const std::string& message);

    bool IsOpen() const { return open_ != 0; }
    // "debug.log" until an Open succeeds.
    const std::string& FileName() const { return fileName_; }

  private:
    std::mutex mutex_; // cheap insurance; the users are single-threaded
    std::string fileName_ = "debug.log";
    util::UniqueFd fd_;
    uint8_t open_ = 0;
};

// Writes one line to the process-wide diagnostic log with this source file and line.
#define QR_DIAG_LOG(message) ::DiagnosticLog::Instance().Write(__FILE__, __LINE__, (message))
