#pragma once
// Elements with a fixed result: three conditions not implemented by this
// engine (always false) and the three requirement markers (always true).
// Each ignores children.
#include <string>

#include "activationrule/IQRTRuleElement.h"

class QRTRuleElementContextLabel : public IQRTRuleElement
{
  public:
    bool Evaluate() const override { return false; }
    void AddChild(std::unique_ptr<IQRTRuleElement>) override {}
    std::string Describe() const override;
};

class QRTRuleElementSystemRule : public IQRTRuleElement
{
  public:
    bool Evaluate() const override { return false; }
    void AddChild(std::unique_ptr<IQRTRuleElement>) override {}
    std::string Describe() const override;
};

class QRTRuleElementOSRule : public IQRTRuleElement
{
  public:
    bool Evaluate() const override { return false; }
    void AddChild(std::unique_ptr<IQRTRuleElement>) override {}
    std::string Describe() const override;
};

// "RebootRequiredRule"; building it makes the current rule demand a reboot.
class QRTRebootRequiredRule : public IQRTRuleElement
{
  public:
    bool Evaluate() const override { return true; }
    void AddChild(std::unique_ptr<IQRTRuleElement>) override {}
    std::string Describe() const override;
};

// "ContainerPowerCycleRequiredRule"; building it makes the current rule demand a power cycle.
class QRTPowerCycleRequiredRule : public IQRTRuleElement
{
  public:
    bool Evaluate() const override { return true; }
    void AddChild(std::unique_ptr<IQRTRuleElement>) override {}
    std::string Describe() const override;
};

// "BMCResetRequiredRule"; building it makes the current rule demand a controller reset.
class QRTBMCResetRequiredRule : public IQRTRuleElement
{
  public:
    bool Evaluate() const override { return true; }
    void AddChild(std::unique_ptr<IQRTRuleElement>) override {}
    std::string Describe() const override;
};
