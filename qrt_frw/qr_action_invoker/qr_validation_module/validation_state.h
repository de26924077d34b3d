#pragma once
// What the applicability check reads and leaves behind for the later steps
// (update run, result report). Held in the invoker context for the whole run.
#include <string>
#include <vector>

#include "qr_context_evaluator/inventory/inventory_document.h"
#include "qr_context_evaluator/inventory/smbios_information.h"
#include "qr_context_evaluator/package_update_elements/package_description.h"

// A package device and the installed device it applies to.
struct MatchedDevice {
    Device package_device;
    InventoryDevice inventory_device;
    bool operator==(const MatchedDevice&) const = default;
};

struct ValidationState {
    PackageDescription package;
    InventoryDocument inventory; // devices, OperatingSystem and System entries
    SMBIOSInformation smbios;    // the six values of smbios_inv.xml; empty when absent
    // Device FQDDs chosen on the command line; empty means every device.
    std::vector<std::string> fqdd_filter;

    // Stage results.
    std::vector<MatchedDevice> matched_devices;
    std::vector<OperatingSystem> matched_operating_systems;
    std::vector<std::string> supported_system_names; // brand and model names, for the failure message
    bool system_valid = true;                        // false after the system stage rejected every brand
    bool os_valid = true;                            // false after the OS stage found no matching entry

    bool operator==(const ValidationState&) const = default;
};
