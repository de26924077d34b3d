/*
 * Implements ComparisonRule. The position of formatPartForComparison within the format text picks
 * which dot-separated part to use. That same part is taken from each device's package and
 * installed versions, and the two are compared byte-wise with the rule's operator.
 */
#include "activationrule/QRTRuleElementComparisonRule.h"

namespace
{

// Calls f(token, index) for each non-empty token of text split at "." until f
// returns true; returns the index at which it stopped. Version texts are a few
// characters long: a plain scan beats a library search per token.
template <typename F> std::optional<size_t> FindToken(std::string_view text, F f)
{
    // seen counts only non-empty tokens, so extra dots do not shift indices. For example, in
    // "1..2" token 1 is "2".
    size_t seen = 0;
    for (size_t pos = 0; pos < text.size();) {
        if (text[pos] == '.') {
            ++pos;
            continue;
        }
        size_t end = text.find('.', pos);
        if (end == std::string_view::npos)
            end = text.size();
        if (f(text.substr(pos, end - pos), seen))
            return seen;
        ++seen;
        pos = end;
    }
    return std::nullopt;
}

} // namespace

std::optional<std::string_view> QRTRuleElementComparisonRule::Token(std::string_view text, size_t n)
{
    std::string_view found;
    // The lambda stops the scan only at index n and records that token. For example, "2.10.3" with
    // n = 1 yields "10".
    if (!FindToken(text, [&](std::string_view token, size_t index) { return index == n && (found = token, true); }))
        return std::nullopt;
    return found;
}

std::optional<size_t> QRTRuleElementComparisonRule::TokenPosition(std::string_view text, std::string_view token)
{
    return FindToken(text, [&](std::string_view candidate, size_t) { return candidate == token; });
}

bool QRTRuleElementComparisonRule::Compare(std::string_view operatorName, std::string_view P, std::string_view I)
{
    // string_view compares like memcmp: byte-wise, so "10" sorts before "9".
    int order = P.compare(I);
    if (operatorName == "Equal")
        return order == 0;
    if (operatorName == "NotEqualTo")
        return order != 0;
    if (operatorName == "GreaterThan")
        return order > 0;
    if (operatorName == "LessThan")
        return order < 0;
    if (operatorName == "GreaterThanOrEqualTo")
        return order >= 0;
    if (operatorName == "LessThanOrEqualTo")
        return order <= 0;
    // An unknown operator name never holds.
    return false;
}

bool QRTRuleElementComparisonRule::Evaluate() const
{
    // Only the vendorVersion attribute is supported. Any other name, or a missing device list,
    // makes the rule false.
    if (m_attributeName != "vendorVersion" || !m_devices)
        return false;

    // Example: format "major.minor.patch" with part "minor" gives position 1. Versions "2.10.0"
    // and "2.9.0" then compare "10" with "9", and GreaterThan is false because '1' sorts below
    // '9'.
    std::optional<size_t> position = TokenPosition(m_format, m_formatPartForComparison);
    if (!position)
        return false;

    for (const auto& device : *m_devices) {
        std::optional<std::string_view> packaged = Token(device.packageVersion, *position);
        std::optional<std::string_view> installed = Token(device.version, *position);
        // A device lacking that token in either version is skipped rather than counted as a
        // mismatch.
        if (packaged && installed && Compare(m_operator, *packaged, *installed))
            return true;
    }
    return false;
}

std::string QRTRuleElementComparisonRule::Describe() const
{
    std::string text = "\nQRTRuleElementComparisonRule with details AttributeName: " + m_attributeName +
                       ", Format: " + m_format + ", Operator: " + m_operator +
                       ", FormatPartForComparison: " + m_formatPartForComparison;
    if (m_devices)
        for (const auto& device : *m_devices)
            text += ", Installed version : " + device.version + ", Packaged version : " + device.packageVersion;
    return text;
}
