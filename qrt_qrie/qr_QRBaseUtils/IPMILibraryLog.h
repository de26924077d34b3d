#pragma once
// The management-controller library's diagnostic log: every message goes to a
// user log; selected levels are echoed to an internal log or standard error.
#include <cstdint>

#include "qr_QRBaseUtils/TAVFile.h"
#include "qr_QRBaseUtils/TAVString.h"

enum TAVLogLevel : int32_t {
    TAV_LOG_NONE = 0,
    TAV_LOG_FATAL = 1,
    TAV_LOG_ERROR = 2,
    TAV_LOG_WARN = 3,
    TAV_LOG_INFO = 4,
    TAV_LOG_TRACE = 5,
    TAV_LOG_DEBUG = 6,
};

// "NONE", "FATAL", "ERROR", "WARN", "INFO", "TRACE", "DEBUG"; other levels print as their number.
const char* TAVLogLevelName(int32_t level, char (&scratch)[16]);

struct LogConfiguration {
    TAVString moduleName;      // first column of every line
    int32_t userLevel = 0;     // kept, not used for filtering
    int32_t internalLevel = 0; // 0 disables the echo
    TAVFile userLogPath;
    TAVFile internalLogPath;

    // Opens the logs not yet open (appending to existing files) and publishes this configuration
    // process-wide; false, with a message on standard error, when a file could not be opened.
    bool Initialize() const;
};

// Writes one printf-style message with the columns of the published configuration; silent until
// Initialize opened the user log. Safe to call from any thread.
void IPMILibraryLog(const TAVString& functionName, const TAVString& sourcePath, unsigned lineNumber, int32_t level,
                    const char* format, ...) __attribute__((format(printf, 5, 6)));
