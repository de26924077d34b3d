/*
 * Fixed description texts for the six constant-result elements. Each starts with a newline, so
 * when an operator's or rule's Describe appends it, every element lands on its own line of the
 * outline.
 */
#include "activationrule/QRTRuleElementLeaves.h"

std::string QRTRuleElementContextLabel::Describe() const
{
    return "\nMTRuleElementContextLabel -- To be implemented -- returning as false.";
}

std::string QRTRuleElementSystemRule::Describe() const
{
    return "\nQRTRuleElementSystemRule -- To be implemented -- returning as false.";
}

std::string QRTRuleElementOSRule::Describe() const
{
    return "\nQRTRuleElementOSRule -- To be implemented -- returning as false.";
}

// The requirement markers' texts name the flag they stand for; only their Evaluate result, always
// true, is fixed here.
std::string QRTRebootRequiredRule::Describe() const
{
    return "\nQRTRuleElementRebootRequiredRule with reboot flag as True.";
}

std::string QRTPowerCycleRequiredRule::Describe() const
{
    return "\nQRTContainerPowerCycleRequiredRuleElement with container power cycle flag as True.";
}

std::string QRTBMCResetRequiredRule::Describe() const
{
    return "\nQRTBMCResetRequiredRule with BMCReset flag as True.";
}
