#pragma once
// Identity-module data collection: asks the controller whether a module is
// installed, fetches its files through the controller's secure-update storage
// device, and keeps the update-permission flags its control file sets. The
// flat entry point CollectPMData is declared in qr_platform.h.
#include <cstdint>
#include <memory>
#include <string>

#include "PMDataCollector/KITCtrl.h"
#include "PMDataCollector/PMDataHost.h"
#include "PMDataCollector/PrivateFolder.h"

// The one component this system fetches, and its folder on the device.
inline constexpr uint8_t kPMComponentKit = 7;

struct PMCollection {
    int32_t status = -1;          // module status; -1 when the controller gave none usable
    std::string brandName;        // read for statuses 2 to 4
    std::string defaultBrandName; // read for statuses 1 to 4
    std::string imageFolder;      // where the module files landed; "" when none were fetched
    // The private folder the image folder lies in; removed with the last copy of the collection.
    std::shared_ptr<PrivateFolder> workFolder;
};

// The base of the private work folder: "/tmp" below the host's root.
inline constexpr const char* kPMWorkBase = "/tmp";

// One collection for component on host; messages go to PlatformDiagnostics().
PMCollection CollectPMFiles(const PMDataHost& host, uint8_t component);

// The process-wide permission flags: set only by a control file, never reset by the program.
PMPermissionFlags& PMPermissions();
