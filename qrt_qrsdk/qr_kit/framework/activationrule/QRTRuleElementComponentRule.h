#pragma once
// "ComponentRule": true when some device matches the rule's device description.
#include <string>

#include "activationrule/DeviceComponentDetails.h"
#include "activationrule/IQRTRuleElement.h"

class QRTRuleElementComponentRule : public IQRTRuleElement
{
  public:
    QRTRuleElementComponentRule(DeviceComponentDetails rule, DeviceListSnapshot devices)
        : m_rule(std::move(rule)), m_devices(std::move(devices))
    {
    }

    // A PCI device matches on its four PCI identifiers; any other on component id, type and version.
    bool Evaluate() const override;
    void AddChild(std::unique_ptr<IQRTRuleElement>) override {}
    std::string Describe() const override;

    const DeviceComponentDetails& RuleDetails() const { return m_rule; }

  private:
    DeviceComponentDetails m_rule;
    DeviceListSnapshot m_devices;
};
