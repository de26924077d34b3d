#pragma once
// Installed versus delivered versions of the package's devices, from the
// inventory result and the package description in the working folder.
#include <string>
#include <vector>

#include "qr_common_utility/status_code.h"
#include "qr_context_evaluator/inventory/inventory_document.h"
#include "qr_context_evaluator/package_update_elements/package_description.h"

// One package device found on this machine.
struct InstalledVersion {
    std::string device_name;       // inventory device's display
    std::string package_version;   // package's vendorVersion
    std::string application_name;  // inventory device's application display
    std::string installed_version; // application version, "NotAvailable" without inventory
    bool operator==(const InstalledVersion&) const = default;
};

// Result of get_versions: status 0 (at least one device matched), 5 (none
// matched, "Unsupported KIT") or 1 (documents missing or unreadable).
struct VersionResult {
    StatusCode status = status::kFailure;
    std::vector<InstalledVersion> installed; // in matched (inventory) order
};

// "sp_inv.xml": the inventory document the inventory run leaves in the working folder.
std::string get_invxml_filename();

// Output file of the execution plugin's ordinary update command, from the
// PIEConfig.xml of the current folder; "update.xml" when none can be read.
std::string get_execxml_filename();

// Matches the inventory at working_folder/sp_inv.xml with the devices of
// working_folder/package.xml.
VersionResult get_versions(const std::string& working_folder);

// The matching step: one record per (inventory device, package device) match
// by componentID or by PCI identity; status 5 (logged, with the update-result
// section written) when nothing matches.
VersionResult get_installed_version(const PackageDescription& package, const InventoryDocument& inventory);
