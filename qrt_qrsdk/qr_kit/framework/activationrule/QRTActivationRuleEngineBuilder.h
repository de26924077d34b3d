#pragma once
// Creates a ready activation rule engine from the two document texts.
#include <cstdint>
#include <memory>
#include <string_view>

#include "activationrule/IQRTActivationRuleEngine.h"

class QRTActivationRuleEngineBuilder
{
  public:
    // Opens the diagnostic log "activationre.log" (unless one is open already), then builds and
    // initialises an engine from the ActivationRules text and the validation document text.
    // 0 hands the engine out; 57346 unreadable input, 57349 no memory (engine left empty).
    static uint32_t CreateActivationRuleEngine(std::string_view rules, std::string_view devices,
                                               std::unique_ptr<IQRTActivationRuleEngine>& engine);
};
