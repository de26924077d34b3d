/*
 * Holds the replaceable pieces behind the IPMI port: which device class CreateIPMIDevice builds,
 * which device files are tried, how the library sleeps, and whether it may touch the host. Each
 * getter uses a test-installed value when one is set and the built-in Linux behaviour otherwise.
 * The setters simply overwrite the shared DeviceSeams, so they must run before the library is
 * used.
 */
#include "qr_tavipmi/IPMIDevice.h"

#include <atomic>
#include <cerrno>
#include <ctime>

#include "qr_tavipmi/LinuxIPMIDevice.h"

namespace
{

struct DeviceSeams {
    std::function<std::unique_ptr<IIPMIDevice>()> factory;
    std::array<std::string, 3> paths;
    std::function<void(uint32_t)> sleeper;
};

// Constant-initialised so that a test can switch it off before main runs.
std::atomic<bool> g_hostAccess{true};

DeviceSeams& seams()
{
    // Never deleted, so it stays valid during static destruction while other threads may still
    // read it.
    static DeviceSeams* s = new DeviceSeams; // read from any thread until the process ends
    return *s;
}

} // namespace

std::unique_ptr<IIPMIDevice> CreateIPMIDevice()
{
    if (seams().factory)
        return seams().factory();
    return std::make_unique<LinuxIPMIDevice>();
}

std::array<std::string, 3> IPMIDevicePaths()
{
    // Only the first entry is checked, so an array whose first path is empty restores all three
    // defaults.
    if (!seams().paths[0].empty())
        return seams().paths;
    return {"/dev/ipmi0", "/dev/ipmi/0", "/dev/ipmidev/0"};
}

void IPMISleepMilliseconds(uint32_t milliseconds)
{
    if (seams().sleeper) {
        seams().sleeper(milliseconds);
        return;
    }
    // The delay is split into seconds and nanoseconds: 1500 ms becomes 1 s and 500000000 ns.
    timespec left{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
    // After an interrupting signal, nanosleep has written the remaining time into left, so each
    // retry sleeps only what is left.
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

void SetIPMIDeviceFactoryForTests(std::function<std::unique_ptr<IIPMIDevice>()> factory)
{
    seams().factory = std::move(factory);
}

void SetIPMIDevicePathsForTests(const std::array<std::string, 3>& paths)
{
    seams().paths = paths;
}

void SetIPMISleepForTests(std::function<void(uint32_t)> sleeper)
{
    seams().sleeper = std::move(sleeper);
}

bool IPMIHostAccessAllowed()
{
    return g_hostAccess.load(std::memory_order_relaxed);
}

void SetIPMIHostAccessForTests(bool allowed)
{
    g_hostAccess.store(allowed, std::memory_order_relaxed);
}
