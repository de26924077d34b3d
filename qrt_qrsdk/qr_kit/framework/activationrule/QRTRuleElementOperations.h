#pragma once
// The logical operators of a rule tree: AND, OR and NOT.
#include <memory>
#include <string>
#include <vector>

#include "activationrule/IQRTRuleElement.h"

// True when every child is true (so when there are none); stops at the first false child.
class QRTRuleElementANDOperation : public IQRTRuleElement
{
  public:
    bool Evaluate() const override;
    void AddChild(std::unique_ptr<IQRTRuleElement> child) override;
    std::string Describe() const override;

  private:
    std::vector<std::unique_ptr<IQRTRuleElement>> m_children;
};

// True at the first true child; false when there are no children.
class QRTRuleElementOROperation : public IQRTRuleElement
{
  public:
    bool Evaluate() const override;
    void AddChild(std::unique_ptr<IQRTRuleElement> child) override;
    std::string Describe() const override;

  private:
    std::vector<std::unique_ptr<IQRTRuleElement>> m_children;
};

// The negated child; false without one. Keeps only the child attached last.
class QRTRuleElementNOTOperation : public IQRTRuleElement
{
  public:
    bool Evaluate() const override { return m_child && !m_child->Evaluate(); }
    void AddChild(std::unique_ptr<IQRTRuleElement> child) override { m_child = std::move(child); }
    std::string Describe() const override;

  private:
    std::unique_ptr<IQRTRuleElement> m_child;
};
