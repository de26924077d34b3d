#pragma once
// The top of one activation rule ("Rule"): its index, name, message, the
// requirement it states and its single condition.
#include <cstdint>
#include <memory>
#include <string>

#include "activationrule/IQRTRuleElement.h"

class QRTRuleRootElement : public IQRTRuleElement
{
  public:
    // Values of Requirement().
    static constexpr int32_t kRequirementNone = 0;
    static constexpr int32_t kRequirementPowerCycle = 1;
    static constexpr int32_t kRequirementReboot = 2;
    static constexpr int32_t kRequirementBMCReset = 3;

    QRTRuleRootElement(int32_t index, std::string name, std::string message)
        : m_index(index), m_name(std::move(name)), m_message(std::move(message))
    {
    }
    ~QRTRuleRootElement() override;

    // The condition's result; false without one.
    bool Evaluate() const override { return m_child && m_child->Evaluate(); }
    // Keeps only the child attached last.
    void AddChild(std::unique_ptr<IQRTRuleElement> child) override { m_child = std::move(child); }
    std::string Describe() const override;

    int32_t Index() const { return m_index; }
    int32_t Requirement() const { return m_requirement; }
    const std::string& Name() const { return m_name; }
    const std::string& Message() const { return m_message; }

    // The rule built last in this process, which requirement elements built after it update. A rule
    // stops being current when it is destroyed, so the reference never dangles.
    static void MakeCurrent(QRTRuleRootElement* rule);
    static QRTRuleRootElement* Current();
    // Sets the current rule's requirement; does nothing when there is no current rule.
    static void SetCurrentRequirement(int32_t requirement);

  private:
    int32_t m_index;
    int32_t m_requirement = kRequirementNone;
    std::string m_name;
    std::string m_message;
    std::unique_ptr<IQRTRuleElement> m_child;
};
