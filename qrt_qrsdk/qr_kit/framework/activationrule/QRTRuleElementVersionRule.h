/*
 * Keeps the required version and the device snapshot given at construction, both moved in. The
 * element is a leaf: children attached to it are discarded, so a VersionRule never has a subtree.
 */
#pragma once
// "VersionRule": true when some device's installed version equals the rule's.
#include <string>

#include "activationrule/DeviceComponentDetails.h"
#include "activationrule/IQRTRuleElement.h"

class QRTRuleElementVersionRule : public IQRTRuleElement
{
  public:
    QRTRuleElementVersionRule(std::string version, DeviceListSnapshot devices)
        : m_version(std::move(version)), m_devices(std::move(devices))
    {
    }

    bool Evaluate() const override;
    void AddChild(std::unique_ptr<IQRTRuleElement>) override {}
    std::string Describe() const override;

  private:
    std::string m_version;
    DeviceListSnapshot m_devices;
};
