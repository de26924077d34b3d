#pragma once
#include <cstdint>
#include <string>

#include "activationrule/IQRTActivationRuleResult.h"

class QRTImplActivationRuleResult : public IQRTActivationRuleResult
{
  public:
    // requirement as a rule holds it: 1 power cycle, 2 reboot, 3 controller reset, anything else none.
    QRTImplActivationRuleResult(std::string message, int32_t requirement);

    std::string GetMessage() const override { return m_message; }
    bool IsPowerCycleRequired() const override { return m_powerCycle != 0; }
    bool IsRebootRequired() const override { return m_reboot != 0; }
    bool IsBMCResetRequired() const override { return m_bmcReset != 0; }

  private:
    std::string m_message;
    uint8_t m_powerCycle = 0;
    uint8_t m_reboot = 0;
    uint8_t m_bmcReset = 0;
};
