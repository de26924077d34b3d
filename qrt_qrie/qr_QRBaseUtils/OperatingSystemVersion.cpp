/*
 * Classifies the system from the first line of the VMware release file and the kernel name
 * reported by uname. DetectFrom holds the logic, so it can be driven with any file and name.
 */
#include "qr_QRBaseUtils/OperatingSystemVersion.h"

#include <strings.h>
#include <sys/utsname.h>

#include <cstdio>
#include <cstring>

void TAVLXOperatingSystemVersion::Detect()
{
    struct utsname name;
    // A failed uname passes null, which skips the ESXi check.
    DetectFrom("/etc/vmware-release", ::uname(&name) == 0 ? name.sysname : nullptr);
}

void TAVLXOperatingSystemVersion::DetectFrom(const std::string& releasePath, const char* systemName)
{
    if (FILE* f = std::fopen(releasePath.c_str(), "re")) {
        char line[1024];
        if (std::fgets(line, sizeof line, f) && std::strstr(line, "VMware ESX"))
            osType_ = kVMwareESX;
        std::fclose(f);
    }
    // Checked second so that ESXi wins over a release file naming ESX.
    if (systemName && ::strcasecmp(systemName, "VMkernel") == 0)
        osType_ = kVMwareESXi;
}
