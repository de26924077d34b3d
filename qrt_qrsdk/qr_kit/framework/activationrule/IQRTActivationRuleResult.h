#pragma once
// What the first holding activation rule demands.
#include <string>

class IQRTActivationRuleResult
{
  public:
    virtual ~IQRTActivationRuleResult() = default;
    virtual std::string GetMessage() const = 0;
    virtual bool IsPowerCycleRequired() const = 0;
    virtual bool IsRebootRequired() const = 0;
    virtual bool IsBMCResetRequired() const = 0;
};
