#pragma once
// What the identity-module collection needs from the host besides the shell:
// the storage port, a root for its fixed paths, pauses, and who it runs as.
// The program uses the real host with the root "" (the fixed paths as they
// are); tests install simulated parts and a private root folder.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "PMDataCollector/StoragePort.h"

struct PMDataHost {
    IStoragePort* storage = nullptr;
    // Prefix of every fixed file-system path (sysfs, release files, udev folders, mount point, image folder,
    // the null device); "" in the program.
    std::string root;
    std::function<void(uint32_t milliseconds)> sleep;
    // Sets the process's user id to 0; false when that is refused.
    std::function<bool()> becomeRoot;
    // The system name uname reports, or nothing when uname fails.
    std::function<std::optional<std::string>()> systemName;
};

// The host in force: the real one unless a test installed another.
const PMDataHost& CurrentPMDataHost();

// Test seam, set before the library is used; null restores the real host. Every field must be set.
void SetPMDataHostForTests(const PMDataHost* host);
