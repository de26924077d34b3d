/*
 * Checks, loads and unloads the three IPMI kernel modules through shell commands run by
 * ShellCommands. IsIPMIDriverAvailable probes each module with lsmod, records those already
 * present, and has LoadIPMIDriver modprobe the rest. ReleaseIPMIDriver, also called by the
 * destructor, rmmods in reverse order only the modules this object did not find loaded. OSType
 * detects the operating system once, through a factory installed by a test when there is one, and
 * VMware ESX or ESXi skips probing and loading. The flags driversAvailable_, loadAttempted_ and
 * alreadyLoaded_ carry state between these calls.
 */
#include "qr_tavipmi/DriverManager.h"

#include "qr_QRBaseUtils/ShellCommand.h"
#include "qr_tavipmi/IPMIDevice.h"
#include "qr_tavipmi/TAVIPMILog.h"

namespace
{

std::function<std::unique_ptr<TAVOperatingSystemVersion>()>& os_factory()
{
    // Heap-allocated and never destroyed, so an installed factory outlives static destruction.
    static auto* factory = new std::function<std::unique_ptr<TAVOperatingSystemVersion>()>;
    return *factory;
}

} // namespace

void SetIPMIOperatingSystemForTests(std::function<std::unique_ptr<TAVOperatingSystemVersion>()> factory)
{
    os_factory() = std::move(factory);
}

DriverManager::DriverManager()
{
    TAVIPMI_LOG(TAV_LOG_INFO, "Entering DriverManager::DriverManager()");
}

DriverManager::~DriverManager()
{
    TAVIPMI_LOG(TAV_LOG_INFO, "Entering DriverManager::~DriverManager()");
    ReleaseIPMIDriver();
    TAVIPMI_LOG(TAV_LOG_INFO, "Leaving DriverManager::~DriverManager()");
}

const char* DriverManager::ModuleName(Module module)
{
    // Indexed by Module. The order is the load order, and release walks it backwards.
    static const char* const names[] = {"ipmi_msghandler", "ipmi_devintf", "ipmi_si"};
    return names[module];
}

uint32_t DriverManager::OSType()
{
    if (!os_) {
        // Detection runs once per object; later calls reuse os_.
        os_ = os_factory() ? os_factory()() : std::make_unique<TAVLXOperatingSystemVersion>();
        os_->Detect();
    }
    return os_->GetOSType();
}

int DriverManager::IsDriverAvailable(const std::string& module)
{
    TAVIPMI_LOG(TAV_LOG_INFO, "Entering DriverManager::IsDriverAvailable() %s", module.c_str());
    // grep succeeds on any lsmod line containing the name, and the shell reports grep's status, so
    // 0 means a line matched.
    std::string command = "lsmod " + std::string(" | ") + "grep " + module + " > /dev/null 2>&1 ";
    int status = ShellCommands().Run(command);
    TAVIPMI_LOG(TAV_LOG_INFO, "Command %s, Exit code : %d", command.c_str(), status);
    return status;
}

int DriverManager::LoadDriver(const std::string& module)
{
    TAVIPMI_LOG(TAV_LOG_INFO, "Entering DriverManager::LoadDriver() %s ", module.c_str());
    std::string command = "modprobe " + module + " > /dev/null 2>&1 ";
    int status = ShellCommands().Run(command);
    TAVIPMI_LOG(TAV_LOG_INFO, "Command : %s, exit code : %d", command.c_str(), status);
    return status;
}

int DriverManager::ReleaseDriver(const std::string& module)
{
    TAVIPMI_LOG(TAV_LOG_INFO, "Entering DriverManager::ReleaseDriver() %s ", module.c_str());
    // Give the driver time to let go of a device file closed just before.
    IPMISleepMilliseconds(3000);
    std::string command = "rmmod " + module + " > /dev/null 2>&1 ";
    int status = ShellCommands().Run(command);
    TAVIPMI_LOG(TAV_LOG_INFO, "Releasing driver, command : %s, Exit code : %d\n", command.c_str(), status);
    TAVIPMI_LOG(TAV_LOG_INFO, "Leaving DriverManager::ReleaseDriver()");
    return status;
}

uint32_t DriverManager::IsIPMIDriverAvailable()
{
    TAVIPMI_LOG(TAV_LOG_INFO, "Entering DriverManager::IsIPMIDriverAvailable()");
    // Once the modules are known to be usable, later calls return 0 without running any commands.
    if (driversAvailable_)
        return 0;
    uint32_t os = OSType();
    // On either ESX type this returns success without probing, loading or setting any flag.
    if (os == TAVOperatingSystemVersion::kVMwareESX || os == TAVOperatingSystemVersion::kVMwareESXi) {
        TAVIPMI_LOG(TAV_LOG_INFO, "Detected the system as ESX and hence blacklisting the checks for loading the "
                                  "driver on Linux Operating System");
        return 0;
    }
    bool all = true;
    for (int m = MsgHandler; m < ModuleCount; ++m) {
        const char* name = ModuleName(static_cast<Module>(m));
        if (IsDriverAvailable(name) == 0) {
            // Modules marked here were present before this object acted, so ReleaseIPMIDriver
            // leaves them loaded.
            alreadyLoaded_[m] = true;
            TAVIPMI_LOG(TAV_LOG_INFO, "Driver %s is loaded", name);
        } else {
            all = false;
        }
    }
    uint32_t result = 0;
    if (all) {
        driversAvailable_ = true;
    } else {
        // Loads only the modules the probe did not find. LoadIPMIDriver's all-or-nothing rule
        // decides the result.
        result = LoadIPMIDriver();
        if (result == 0)
            driversAvailable_ = true;
    }
    TAVIPMI_LOG(TAV_LOG_INFO, "Leaving DriverManager::IsIPMIDriverAvailable()");
    return result;
}

uint32_t DriverManager::LoadIPMIDriver()
{
    TAVIPMI_LOG(TAV_LOG_INFO, "Entering DriverManager::LoadIPMIDriver()");
    loadAttempted_ = true;
    bool anyLoaded = false;
    for (int m = MsgHandler; m < ModuleCount; ++m) {
        // Worked example: if msghandler is already loaded, devintf fails and si loads, anyLoaded
        // ends true and the method returns 0.
        int status = alreadyLoaded_[m] ? 0 : LoadDriver(ModuleName(static_cast<Module>(m)));
        anyLoaded = anyLoaded || status == 0;
    }
    TAVIPMI_LOG(TAV_LOG_INFO, "Leaving DriverManager::LoadIPMIDriver()");
    // One usable module is enough to go on; the device open decides the rest.
    return anyLoaded ? 0 : 1;
}

uint32_t DriverManager::ReleaseIPMIDriver()
{
    TAVIPMI_LOG(TAV_LOG_INFO, "DriverManager::ReleaseIPMIDriver() Entering");
    // Nothing to undo when no load was attempted, for example when every module was already
    // present.
    if (!loadAttempted_)
        return 0;
    // On ESXi nothing is removed and every flag keeps its value.
    if (OSType() != TAVOperatingSystemVersion::kVMwareESXi) {
        // The reverse walk removes ipmi_si and ipmi_devintf before ipmi_msghandler, which they
        // use. Each removal waits three seconds first, so releasing all three takes at least nine.
        for (int m = SystemInterface; m >= MsgHandler; --m) {
            if (alreadyLoaded_[m])
                continue;
            const char* name = ModuleName(static_cast<Module>(m));
            ReleaseDriver(name);
            TAVIPMI_LOG(TAV_LOG_INFO, "Unloaded IPMI driver %s since it is already loaded", name);
        }
        // Clearing the flags makes the next IsIPMIDriverAvailable probe and load afresh.
        for (bool& loaded : alreadyLoaded_)
            loaded = false;
        driversAvailable_ = false;
        loadAttempted_ = false;
        TAVIPMI_LOG(TAV_LOG_INFO, "DriverManager::ReleaseIPMIDriver() Leaving");
    }
    return 0;
}
