/*
 * Builds a one-line diagnostic text for a device. PCI devices list their four identifiers, other
 * devices their component id, and both end with component type and version.
 */
#include "activationrule/DeviceComponentDetails.h"

std::string DescribeDevice(const DeviceComponentDetails& device)
{
    std::string text;
    if (device.isPCI) {
        text += "PCI Device Details: VendorID: " + device.vendorID;
        text += ", SubVendorID: " + device.subVendorID;
        text += ", DeviceID: " + device.deviceID;
        text += ", SubDeviceID: " + device.subDeviceID;
    } else {
        text += "Non-PCI Device Details: ComponentID: " + device.componentID;
    }
    text += ", ComponentType: " + device.componentType;
    text += ", Version: " + device.version;
    return text;
}
