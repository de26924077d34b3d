#pragma once
// An activation rule engine ready to evaluate (see QRTActivationRuleEngineBuilder).
#include <memory>

#include "activationrule/IQRTActivationRuleResult.h"

class IQRTActivationRuleEngine
{
  public:
    virtual ~IQRTActivationRuleEngine() = default;
    // Walks the rules by ascending index; the first that holds fills result and returns true.
    // False, leaving result untouched, when no rule holds.
    virtual bool Evaluate(std::unique_ptr<IQRTActivationRuleResult>& result) = 0;
};
