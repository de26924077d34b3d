/*
 * Versions are compared as exact strings, so "1.2" does not match "1.20". A null snapshot makes
 * the rule false, and Describe then lists no installed versions.
 */
#include "activationrule/QRTRuleElementVersionRule.h"

bool QRTRuleElementVersionRule::Evaluate() const
{
    if (!m_devices)
        return false;
    for (const auto& device : *m_devices)
        if (device.version == m_version)
            return true;
    return false;
}

std::string QRTRuleElementVersionRule::Describe() const
{
    std::string text = "\nQRTRuleElementVersionRule with details Installed version: ";
    if (m_devices)
        for (const auto& device : *m_devices)
            text += device.version + ", ";
    text += " Activation Rule Version: " + m_version;
    return text;
}
