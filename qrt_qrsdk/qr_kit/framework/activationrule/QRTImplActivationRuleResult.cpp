/*
 * Turns a rule's single requirement code into three flags, each set only when the code equals its
 * constant. A code equal to none of the three constants leaves all flags clear.
 */
#include "activationrule/QRTImplActivationRuleResult.h"

#include "activationrule/QRTRuleRootElement.h"

QRTImplActivationRuleResult::QRTImplActivationRuleResult(std::string message, int32_t requirement)
    : m_message(std::move(message))
{
    m_powerCycle = requirement == QRTRuleRootElement::kRequirementPowerCycle;
    m_reboot = requirement == QRTRuleRootElement::kRequirementReboot;
    m_bmcReset = requirement == QRTRuleRootElement::kRequirementBMCReset;
}
