#pragma once
// The activation rule engine: the devices read from "validation.xml" and the
// rules of one ActivationRules element, evaluated in ascending index order.
#include <libxml/tree.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "activationrule/DeviceComponentDetails.h"
#include "activationrule/IQRTActivationRuleEngine.h"
#include "activationrule/QRTRuleRootElement.h"

// Error codes of Initialize and of QRTActivationRuleEngineBuilder.
constexpr uint32_t kActivationRuleSuccess = 0;
constexpr uint32_t kActivationRuleUnreadableInput = 57346; // 0xE002: device document or rules unreadable
constexpr uint32_t kActivationRuleNoMemory = 57349;        // 0xE005: no memory for the engine

class QRTImplActivationRuleEngine : public IQRTActivationRuleEngine
{
  public:
    QRTImplActivationRuleEngine() = default;
    QRTImplActivationRuleEngine(const QRTImplActivationRuleEngine&) = delete;
    QRTImplActivationRuleEngine& operator=(const QRTImplActivationRuleEngine&) = delete;

    // Reads the device list from the validation document text, then builds the rules of the
    // ActivationRules text. 0, or 57346 when either is unreadable or there is no rule.
    uint32_t Initialize(std::string_view rules, std::string_view devices);

    bool Evaluate(std::unique_ptr<IQRTActivationRuleResult>& result) override;

    // The rules, sorted by ascending index (rules of equal index keep their document order).
    const std::vector<std::unique_ptr<QRTRuleRootElement>>& Rules() const { return m_rules; }
    const DeviceListSnapshot& InputDataSet() const { return m_pInputDataSet; }

  private:
    bool ReadDevices(std::string_view text);
    // Appends the device to list; false, with the reason (if any) added to errors, when it is unreadable.
    bool ReadDevice(const xmlNode* device, DeviceComponentList& list, std::vector<std::string>& errors);
    bool BuildRules(std::string_view text);

    std::vector<std::unique_ptr<QRTRuleRootElement>> m_rules;
    DeviceListSnapshot m_pInputDataSet;
};
