#pragma once
// "ComparisonRule": compares one dot-separated part of each device's package
// version with the same part of its installed version, as byte strings.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "activationrule/DeviceComponentDetails.h"
#include "activationrule/IQRTRuleElement.h"

class QRTRuleElementComparisonRule : public IQRTRuleElement
{
  public:
    QRTRuleElementComparisonRule(std::string attributeName, std::string format, std::string operatorName,
                                 std::string formatPartForComparison, DeviceListSnapshot devices)
        : m_attributeName(std::move(attributeName)), m_format(std::move(format)), m_operator(std::move(operatorName)),
          m_formatPartForComparison(std::move(formatPartForComparison)), m_devices(std::move(devices))
    {
    }

    // True as soon as one device's compared parts satisfy the operator (see the .cpp for the rules).
    bool Evaluate() const override;
    void AddChild(std::unique_ptr<IQRTRuleElement>) override {}
    std::string Describe() const override;

    // Token n (from 0) of text split at ".", empty tokens dropped; nullopt when there are fewer tokens.
    static std::optional<std::string_view> Token(std::string_view text, size_t n);
    // Index (from 0) of the first such token equal to token; nullopt when none is.
    static std::optional<size_t> TokenPosition(std::string_view text, std::string_view token);
    // True when package part P and installed part I satisfy operatorName ("Equal", "GreaterThan", ...);
    // the order is the byte-wise order of the two strings.
    static bool Compare(std::string_view operatorName, std::string_view P, std::string_view I);

  private:
    std::string m_attributeName;
    std::string m_format;
    std::string m_operator;
    std::string m_formatPartForComparison;
    DeviceListSnapshot m_devices;
};
