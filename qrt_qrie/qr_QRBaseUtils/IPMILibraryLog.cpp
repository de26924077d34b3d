/*
 * Keeps one process-wide pair of log streams and their configuration behind a mutex. Initialize
 * opens the user log, opens the internal log only for a nonzero internal level, and publishes the
 * configuration that IPMILibraryLog reads on every call. Until the user log is open, messages are
 * dropped. Each message is formatted once, written with its columns to the user log, and echoed to
 * standard error or the internal log depending on its level and the internal level.
 */
#include "qr_QRBaseUtils/IPMILibraryLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>
#include <string_view>

#include "qr_QRBaseUtils/ShellCommand.h"
#include "qr_QRBaseUtils/TAVTime.h"

namespace
{

struct LogState {
    std::mutex mutex;
    FILE* user = nullptr;
    FILE* internal = nullptr;
    LogConfiguration config;
};

LogState& state()
{
    // Allocated and never deleted, so the mutex and streams stay usable from static destructors
    // while the process exits.
    static LogState* s = new LogState; // streams stay open until the process ends
    return *s;
}

// "a+" keeps an existing log, "w" creates a new one.
bool open_log(FILE*& stream, const TAVFile& path)
{
    std::string name = path.Path().ToUTF8();
    // Never through a link or into a FIFO that stands at the name.
    const bool keep = path.Exists();
    // O_NOFOLLOW makes the open fail on a link, and O_NONBLOCK returns at once for a FIFO so that
    // the fstat check below can reject it as not regular.
    const int fd =
        ::open(name.c_str(),
               (keep ? O_RDWR | O_APPEND : O_WRONLY | O_CREAT | O_TRUNC) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    struct stat st {
    };
    // Cleared first, so a failed open leaves the stream null and Initialize tries it again on its
    // next call.
    stream = nullptr;
    if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
        stream = ::fdopen(fd, keep ? "a+" : "w");
    if (fd >= 0 && !stream)
        ::close(fd);
    if (stream)
        return true;
    std::fprintf(PlatformDiagnostics(), "Error in %s opening user log file: %s\n", "Initialize", name.c_str());
    return false;
}

std::string format_message(const char* format, va_list args)
{
    if (!format)
        return {};
    va_list copy;
    va_copy(copy, args);
    // The first pass only measures, on a copy, because vsnprintf consumes the list. Example:
    // "id=%d" with 42 gives n=5, a 6-byte buffer for the terminator, then a resize to 5.
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n <= 0)
        return {};
    std::string out(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(out.data(), out.size(), format, args);
    out.resize(static_cast<size_t>(n));
    return out;
}

} // namespace

const char* TAVLogLevelName(int32_t level, char (&scratch)[16])
{
    static const char* const names[] = {"NONE", "FATAL", "ERROR", "WARN", "INFO", "TRACE", "DEBUG"};
    if (level >= 0 && level < 7)
        return names[level];
    // Other levels are printed into the caller's buffer, e.g. 9 becomes "9". Sixteen bytes hold
    // any int32 with its sign and terminator, and the result lives only as long as scratch.
    std::snprintf(scratch, sizeof scratch, "%d", static_cast<int>(level));
    return scratch;
}

bool LogConfiguration::Initialize() const
{
    LogState& s = state();
    std::lock_guard lock(s.mutex);
    bool ok = true;
    if (!s.user)
        ok = open_log(s.user, userLogPath) && ok;
    if (!s.internal && internalLevel != 0)
        ok = open_log(s.internal, internalLogPath) && ok;
    // Published even when an open failed, so later messages use the new columns and levels.
    s.config = *this;
    return ok;
}

void IPMILibraryLog(const TAVString& functionName, const TAVString& sourcePath, unsigned lineNumber, int32_t level,
                    const char* format, ...)
{
    LogState& s = state();
    std::lock_guard lock(s.mutex);
    // The user log alone decides whether anything is written, so that an
    // internal level of 0 switches off only the echo.
    if (!s.user)
        return;

    va_list args;
    va_start(args, format);
    std::string message = format_message(format, args);
    va_end(args);
    // Decided from the format, not the message: "done\n" gets no extra newline, while a null or
    // empty format gets one.
    bool needsNewline = !format || *format == '\0' || std::string_view(format).back() != '\n';

    TAVTime now(std::time(nullptr));
    std::string module = s.config.moduleName.ToUTF8();
    std::string date = now.FormatDate(true).ToUTF8();
    std::string time = now.FormatTime().ToUTF8();
    std::string function = functionName.ToUTF8();
    std::string source = sourcePath.ToUTF8();
    char scratch[16];
    const char* levelName = TAVLogLevelName(level, scratch);
    int line = static_cast<int>(lineNumber);

    std::fprintf(s.user, "%s %-5s : %s %s %-40s() %-30s:%3d ", module.c_str(), levelName, date.c_str(), time.c_str(),
                 function.c_str(), source.c_str(), line);
    std::fwrite(message.data(), 1, message.size(), s.user);
    if (needsNewline)
        std::fputc('\n', s.user);
    std::fflush(s.user);

    // TRACE echoes only when the internal level is exactly TRACE, and then to
    // standard error; every other level up to the internal one goes to the internal log.
    int32_t echoLevel = s.config.internalLevel;
    // Examples: internal level INFO echoes NONE through INFO to the internal log. Level TRACE
    // echoes only TRACE, and sends it to standard error. Level DEBUG echoes every level except
    // TRACE.
    bool echo = echoLevel != 0 && level <= echoLevel && ((echoLevel == TAV_LOG_TRACE) == (level == TAV_LOG_TRACE));
    FILE* target = level == TAV_LOG_TRACE ? stderr : s.internal;
    if (!echo || !target)
        return;
    std::fprintf(target, "%s %-5s : %s %s %-40s() %-30s:%d ", module.c_str(), levelName, date.c_str(), time.c_str(),
                 function.c_str(), source.c_str(), line);
    std::fwrite(message.data(), 1, message.size(), target);
    if (needsNewline)
        std::fputc('\n', target);
    std::fflush(target);
}
