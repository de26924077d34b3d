#include "qr_QRBaseUtils/DiagnosticLog.h"

#include <fcntl.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "util/file_io.h"

DiagnosticLog& DiagnosticLog::Instance()
{
    static DiagnosticLog* log = new DiagnosticLog; // never destroyed: usable from any exit path
    return *log;
}

void DiagnosticLog::Open(const std::string& fileName)
{
    std::lock_guard lock(mutex_);
    if (open_)
        return;
    fileName_ = fileName;
    // O_APPEND: every line goes to the end even if someone else grows the file.
    fd_.reset(
        ::open(fileName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666));
    if (fd_)
        open_ = 1;
}

void DiagnosticLog::Write(const char* sourcePath, int line, const std::string& message)
{
    std::lock_guard lock(mutex_);
    if (!open_)
        return;

    std::string text;
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    char stamp[64] = "";
    if (::localtime_r(&now, &tm))
        std::strftime(stamp, sizeof stamp, "[%Y-%m-%dT%H:%M:%S] ", &tm);
    text += stamp;

    const char* file = sourcePath ? sourcePath : "";
    if (const char* slash = std::strrchr(file, '/'))
        file = slash + 1;
    char prefix[64];
    std::snprintf(prefix, sizeof prefix, ":%5d: ", line);
    size_t fileLength = std::strlen(file);
    text += ": ";
    if (fileLength < 25)
        text.append(25 - fileLength, ' ');
    text += file;
    text += prefix;
    text += message;
    text += '\n';
    // One write per line: nothing is buffered if the process ends abruptly.
    (void)util::write_all(fd_.get(), text);
}
