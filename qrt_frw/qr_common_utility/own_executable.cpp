#include "qr_common_utility/own_executable.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <mutex>
#include <thread>

namespace
{
std::string g_override;
}

const OwnExecutable& own_executable()
{
    static OwnExecutable exe = [] {
        OwnExecutable e;
        if (!g_override.empty()) {
            e.path = g_override;
        } else {
            char buf[PATH_MAX];
            ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
            if (n > 0)
                e.path.assign(buf, static_cast<size_t>(n));
        }
        if (e.path.empty())
            return e;
        // "/proc/self/exe" itself, not the path it names: the file that runs,
        // even when another file has taken its name since the start. The
        // signature check and the extraction both read through this handle.
        const char* open_path = g_override.empty() ? "/proc/self/exe" : g_override.c_str();
        // A busy file (EPIPE, code 32) is retried: at most 20 attempts, 500 ms apart.
        for (int attempt = 0; attempt < 20; ++attempt) {
            e.fd = ::open(open_path, O_RDONLY | O_CLOEXEC);
            e.open_error = e.fd < 0 ? errno : 0;
            if (e.fd >= 0 || errno != 32)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
        return e;
    }();
    return exe;
}

std::string own_executable_name()
{
    const std::string& p = own_executable().path;
    return p.substr(p.find_last_of('/') + 1);
}

void own_executable_set_path_for_tests(const std::string& path)
{
    g_override = path;
}
