/*
 * Implements ComponentRule. The rule holds as soon as one device in the shared list matches the
 * rule's description. Describe lists every device before the rule itself.
 */
#include "activationrule/QRTRuleElementComponentRule.h"

namespace
{

bool matches(const DeviceComponentDetails& device, const DeviceComponentDetails& rule)
{
    // The device's own isPCI picks the fields. PCI devices ignore component id, type and version;
    // non-PCI devices compare exactly those three.
    if (device.isPCI)
        return device.deviceID == rule.deviceID && device.subDeviceID == rule.subDeviceID &&
               device.vendorID == rule.vendorID && device.subVendorID == rule.subVendorID;
    return device.componentID == rule.componentID && device.componentType == rule.componentType &&
           device.version == rule.version;
}

} // namespace

bool QRTRuleElementComponentRule::Evaluate() const
{
    if (!m_devices)
        return false;
    for (const auto& device : *m_devices)
        if (matches(device, m_rule))
            return true;
    return false;
}

std::string QRTRuleElementComponentRule::Describe() const
{
    std::string text = "\nQRTRuleElementComponentRule with details: ";
    if (m_devices)
        for (const auto& device : *m_devices)
            text += DescribeDevice(device) + ", ";
    text += " Activation Rule details: " + DescribeDevice(m_rule);
    return text;
}
