/*
 * Builds the real host once from Linux calls and returns it, or the test host when one is
 * installed; the choice is made on every call.
 */
#include "PMDataCollector/PMDataHost.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace
{

PMDataHost MakeRealHost()
{
    PMDataHost host;
    host.storage = &LinuxStoragePort();
    host.sleep = [](uint32_t milliseconds) {
        timespec left{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
        // nanosleep writes the time still left into left, so an interrupted pause resumes for only
        // the remainder.
        while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
        }
    };
    host.becomeRoot = [] { return ::setuid(0) == 0; };
    host.systemName = []() -> std::optional<std::string> {
        utsname name{};
        if (::uname(&name) != 0)
            return std::nullopt;
        return std::string(name.sysname);
    };
    return host;
}

const PMDataHost* g_testHost = nullptr;

} // namespace

const PMDataHost& CurrentPMDataHost()
{
    // Built on first use and never deleted, so returned references stay valid until exit.
    static const PMDataHost* real = new PMDataHost(MakeRealHost());
    return g_testHost ? *g_testHost : *real;
}

void SetPMDataHostForTests(const PMDataHost* host)
{
    g_testHost = host;
}
