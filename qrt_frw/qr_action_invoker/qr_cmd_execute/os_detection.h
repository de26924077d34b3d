#pragma once
// The running operating system as the inventory's OperatingSystem entry names it.
#include <string>

struct OsIdentity {
    std::string name;    // distribution's display name, "Unknown" when undetermined
    std::string bitness; // "64-bit", "32-bit" or "unknown bitness"
    std::string version; // "9.2.0", "Rolling Release", or "Unknown"
};

// Reads the release files below root ("/etc/os-release" and the older ones);
// machine is the uname machine name (empty: ask the kernel).
OsIdentity detect_operating_system(const std::string& root = "/", const std::string& machine = "");
