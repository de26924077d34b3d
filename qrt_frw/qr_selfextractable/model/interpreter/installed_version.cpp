/*
 * Reads the package description and the inventory document from a working folder and pairs the
 * package's devices with inventory devices to list installed against delivered versions.
 * get_versions picks a path by which files exist and load: with both read it calls
 * get_installed_version, which matches by componentID or by a case-insensitive PCI key; with only
 * a usable package it lists each package device as NotAvailable. The two file name helpers give
 * the inventory name and the execution plugin's output name.
 */
#include "qr_selfextractable/model/interpreter/installed_version.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "qr_context_evaluator/inventory/inventory_reader.h"
#include "qr_context_evaluator/package_update_elements/package_reader.h"
#include "qr_logger/log_scope.h"
#include "qr_logger/logger.h"
#include "qr_pieconfig_evaluator/pieconfig_reader.h"

namespace
{

void debug(const std::string& msg)
{
    write_log(msg, LogTarget::Debug);
}

std::string pci_key(const std::string& device, const std::string& sub_device, const std::string& vendor,
                    const std::string& sub_vendor)
{
    // Joins device, sub device, vendor and sub vendor with "_", so ids a, b, c, d give "a_b_c_d";
    // package and inventory keys are built the same way.
    return device + "_" + sub_device + "_" + vendor + "_" + sub_vendor;
}

std::string upper(std::string s)
{
    // The unsigned char parameter keeps toupper defined for bytes above 0x7F.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return s;
}

// One "NotAvailable" record per package device, for packages whose devices
// cannot be inventoried.
std::vector<InstalledVersion> list_without_inventory(const PackageDescription& package)
{
    std::vector<InstalledVersion> out;
    for (const Device& d : package.devices) {
        // The first display's cdata, or "" without one, serves as both device and application
        // name.
        std::string name = d.displays.empty() ? std::string() : d.displays.front().cdata;
        out.push_back({name, package.vendorVersion, name, "NotAvailable"});
    }
    return out;
}

bool exists(const std::string& path)
{
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

// A package description that was read and carries something usable.
std::optional<PackageDescription> load_package(const std::string& path)
{
    std::string err;
    auto pkg = read_package_file(path, &err);
    // A file that fails to read and one whose is_populated is false both give nullopt; the error
    // text is dropped.
    if (!pkg || !pkg->is_populated)
        return std::nullopt;
    return pkg;
}

} // namespace

std::string get_invxml_filename()
{
    LogScope scope("get_invxml_filename");
    std::string name = "sp_inv.xml";
    debug("get_invxml_filename() - Inventory filename is: " + name);
    return name;
}

std::string get_execxml_filename()
{
    LogScope scope("get_execxml_filename", " - Begin", " -End");
    std::string name = "update.xml";
    std::string err;
    // An empty configured name would point at the folder itself.
    if (auto config = read_installer_configuration(".", &err);
        config && !config->execution_plugin.CliToFile.Output.empty())
        name = config->execution_plugin.CliToFile.Output;
    debug("get_execxml_filename() - Exec filename is: " + name);
    return name;
}

VersionResult get_installed_version(const PackageDescription& package, const InventoryDocument& inventory)
{
    std::vector<uint64_t> component_ids;
    std::vector<std::string> pci_keys;
    for (const Device& d : package.devices) {
        component_ids.push_back(d.componentID);
        for (const PCIInfo& p : d.pci_infos)
            pci_keys.push_back(pci_key(p.deviceID, p.subDeviceID, p.vendorID, p.subVendorID));
    }

    std::vector<const InventoryDevice*> matched;
    {
        LogScope scope("get_installed_version");
        // Each inventory device is compared with every component id and every PCI key and pushed
        // once per match, so a device matching by both id and PCI appears twice; records follow
        // inventory order.
        for (const InventoryDevice& d : inventory.devices) {
            for (uint64_t id : component_ids) {
                if (d.componentID == id) {
                    debug("get_installed_version() - matched the package.xml package id: " + std::to_string(id) +
                          " with inv component id: " + std::to_string(d.componentID));
                    matched.push_back(&d);
                }
            }
            std::string key = pci_key(d.deviceID, d.subDeviceID, d.vendorID, d.subVendorID);
            // Both keys are upper-cased, so "abcd_..." matches "ABCD_...".
            std::string key_upper = upper(key);
            for (const std::string& k : pci_keys) {
                if (upper(k) == key_upper) {
                    debug("get_installed_version() - matched the package.xml package id: " + k +
                          " with inv component id: " + key);
                    matched.push_back(&d);
                }
            }
        }
    }

    VersionResult result;
    // With no match the status is 5, the update result is written and installed stays empty.
    if (matched.empty()) {
        debug("get_versions() - Unsupported KIT");
        write_log("This Update Package is not compatible with your system Configuration", LogTarget::Main);
        log_update_result(status::kNotApplicable);
        result.status = status::kNotApplicable;
        return result;
    }
    debug("get_versions() - KIT is supported. installed_version vec size is : " + std::to_string(matched.size()));
    for (const InventoryDevice* d : matched)
        result.installed.push_back({d->display, package.vendorVersion, d->application.display, d->application.version});
    result.status = status::kSuccess;
    return result;
}

VersionResult get_versions(const std::string& working_folder)
{
    LogScope scope("get_versions");
    const std::string inv_path = (std::filesystem::path(working_folder) / get_invxml_filename()).string();
    const std::string pkg_path = (std::filesystem::path(working_folder) / "package.xml").string();
    debug("get_versions() - Inv xml path is: " + inv_path);
    debug("get_versions() - Package xml path is: " + pkg_path);

    VersionResult result;
    // Status stays 1 unless get_installed_version runs; the NotAvailable branches fill installed
    // but keep status 1.
    result.status = status::kFailure;
    const bool have_inventory = exists(inv_path);
    const bool have_package = exists(pkg_path);
    if (have_inventory && have_package) {
        std::optional<PackageDescription> package = load_package(pkg_path);
        std::string err;
        std::optional<InventoryDocument> inventory = read_inventory_document(inv_path, &err);
        if (package && inventory) {
            debug("get_versions() - inv.xml and package.xml exits");
            result = get_installed_version(*package, *inventory);
        } else if (package && (package->ComponentType.value == "APAC" || package->ComponentType.value == "DRVR")) {
            debug("get_versions() - package.xml exits");
            result.installed = list_without_inventory(*package);
        } else {
            debug("get_versions() - Failed to load inv.xml or package.xml");
        }
    } else if (have_package) {
        if (std::optional<PackageDescription> package = load_package(pkg_path)) {
            debug("get_versions() - inv.xml and package.xml exits");
            result.installed = list_without_inventory(*package);
        }
    } else {
        debug("get_versions() - inv.xml or package.xml doesnt exits");
    }
    return result;
}
