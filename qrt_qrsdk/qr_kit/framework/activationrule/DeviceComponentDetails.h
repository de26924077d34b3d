#pragma once
// One device or component, as read from "validation.xml" or described by a
// rule. Every text is an 8-bit string compared byte for byte.
#include <memory>
#include <string>
#include <vector>

struct DeviceComponentDetails {
    std::string componentID;
    std::string componentType;
    std::string version;        // installed version (validation.xml) or the rule's version
    std::string packageVersion; // the package's version of the device; validation.xml only
    std::string vendorID;
    std::string subVendorID;
    std::string deviceID;
    std::string subDeviceID;
    std::string enumValue; // attribute "enum"
    bool isPCI = false;
};

using DeviceComponentList = std::vector<DeviceComponentDetails>;

// The engine's device list, shared read-only by every element that looks at
// devices. The list never changes once read, so sharing it behaves as the
// per-element copy would, without costing rules x devices of memory.
using DeviceListSnapshot = std::shared_ptr<const DeviceComponentList>;

// "PCI Device Details: VendorID: ..." or "Non-PCI Device Details: ComponentID: ...", then type and version.
std::string DescribeDevice(const DeviceComponentDetails& device);
