/*
 * Tracks the current rule through one file-local pointer. MakeCurrent sets it,
 * SetCurrentRequirement writes through it, and a rule's destructor clears it only when that rule
 * is the current one.
 */
#include "activationrule/QRTRuleRootElement.h"

namespace
{

// Process-wide, like the rule building it serves; building two rule sets at
// once is not supported.
QRTRuleRootElement* g_currentRule = nullptr;

} // namespace

QRTRuleRootElement::~QRTRuleRootElement()
{
    // The check keeps an older rule's destruction from clearing a newer current rule.
    if (g_currentRule == this)
        g_currentRule = nullptr;
}

std::string QRTRuleRootElement::Describe() const
{
    std::string text = "\nQRTRuleRootElement with details Index: " + std::to_string(m_index) + ", Name: " + m_name +
                       ", Message: " + m_message;
    text += "\n----------Root Rule Start--------";
    if (m_child)
        text += m_child->Describe();
    text += "\n----------Root Rule End--------";
    return text;
}

void QRTRuleRootElement::MakeCurrent(QRTRuleRootElement* rule)
{
    g_currentRule = rule;
}

QRTRuleRootElement* QRTRuleRootElement::Current()
{
    return g_currentRule;
}

void QRTRuleRootElement::SetCurrentRequirement(int32_t requirement)
{
    if (g_currentRule)
        g_currentRule->m_requirement = requirement;
}
