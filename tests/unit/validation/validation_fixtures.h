/*
 * Builders return records by value with just the fields the validation tests compare, so each case
 * sets only what it checks. inv_device makes an installed device with its application, and
 * with_pci copies a PCIInfo's four ids onto a copy of a device. dependency fills component number,
 * type and version of any record with those members. os fills an operating system entry, with
 * service pack 0.0 and an empty build by default.
 */
#pragma once
// Small builders for package and inventory records of the validation tests.
#include <string>
#include <vector>

#include "qr_context_evaluator/inventory/inventory_document.h"
#include "qr_context_evaluator/package_update_elements/package_description.h"

namespace valtest
{

inline PCIInfo pci(std::string device, std::string vendor, std::string sub_device, std::string sub_vendor)
{
    // The argument order (device, vendor, sub device, sub vendor) has to follow PCIInfo's member
    // order, since this is aggregate initialisation.
    return {std::move(device), std::move(vendor), std::move(sub_device), std::move(sub_vendor)};
}

inline InventoryDevice inv_device(uint64_t component_id, std::string type, std::string version,
                                  std::string display = "NIC firmware")
{
    InventoryDevice d;
    d.componentID = component_id;
    // The display comes from the number: component 200 gives "Device 200".
    d.display = "Device " + std::to_string(component_id);
    d.application.componentType = std::move(type);
    d.application.version = std::move(version);
    d.application.display = std::move(display);
    return d;
}

// Takes the device by value and returns the changed copy, so the argument is left as it was.
inline InventoryDevice with_pci(InventoryDevice d, const PCIInfo& p)
{
    d.deviceID = p.deviceID;
    d.vendorID = p.vendorID;
    d.subDeviceID = p.subDeviceID;
    d.subVendorID = p.subVendorID;
    return d;
}

// Works for any record type with componentID, componentType and version members.
template <typename Dep> Dep dependency(uint64_t component_id, std::string type, std::string version)
{
    Dep d;
    d.componentID = component_id;
    d.componentType = std::move(type);
    d.version = std::move(version);
    return d;
}

// The defaults give service pack 0.0 and no build number, the values most OS cases compare
// against.
inline OperatingSystem os(std::string vendor, std::string arch, std::string major, std::string minor,
                          std::string sp_major = "0", std::string sp_minor = "0", std::string build = "")
{
    OperatingSystem o;
    o.osVendor = std::move(vendor);
    o.osArch = std::move(arch);
    o.majorVersion = std::move(major);
    o.minorVersion = std::move(minor);
    o.spMajorVersion = std::move(sp_major);
    o.spMinorVersion = std::move(sp_minor);
    o.buildNumber = std::move(build);
    return o;
}

} // namespace valtest
