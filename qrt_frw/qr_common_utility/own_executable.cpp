#include "qr_common_utility/own_executable.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <thread>

OwnExecutable open_own_executable(const std::string& path)
{
    OwnExecutable e;
    e.path = path;
    if (e.path.empty())
        return e;
    // A busy file (EPIPE, code 32) is retried: at most 20 attempts, 500 ms apart.
    for (int attempt = 0; attempt < 20; ++attempt) {
        e.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        e.open_error = e.fd < 0 ? errno : 0;
        if (e.fd >= 0 || errno != 32)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    return e;
}

const OwnExecutable& own_executable()
{
    static OwnExecutable exe = [] {
        char buf[PATH_MAX];
        ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
        if (n <= 0)
            return OwnExecutable{};
        // "/proc/self/exe" itself, not the path it names: the file that runs,
        // even when another file has taken its name since the start. The
        // signature check and the extraction both read through this handle.
        OwnExecutable e = open_own_executable("/proc/self/exe");
        e.path.assign(buf, static_cast<size_t>(n));
        return e;
    }();
    return exe;
}

std::string own_executable_name()
{
    const std::string& p = own_executable().path;
    return p.substr(p.find_last_of('/') + 1);
}
