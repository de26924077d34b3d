#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

#include "qr_action_invoker/dependency_check/dependency_check.h"
#include "qr_logger/log_scope.h"
#include "qr_logger/logger.h"

namespace
{

bool is_separator(char c)
{
    return c == '.' || c == '_' || c == '-';
}

// The token starting at `pos` (up to the next separator or the end).
std::string_view token_at(std::string_view text, size_t pos)
{
    size_t end = pos;
    while (end < text.size() && !is_separator(text[end]))
        ++end;
    return text.substr(pos, end - pos);
}

size_t token_count(std::string_view text)
{
    return 1 + static_cast<size_t>(std::count_if(text.begin(), text.end(), is_separator));
}

bool all_digits(std::string_view token)
{
    return std::all_of(token.begin(), token.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A signed 32-bit decimal made of ASCII digits only; an empty token is not one.
bool as_int32(std::string_view token, int32_t* value)
{
    if (token.empty())
        return false;
    auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), *value);
    return ec == std::errc() && end == token.data() + token.size();
}

// 1 when the installed token is smaller, -1 when larger, 0 when equal.
int compare_tokens(std::string_view installed, std::string_view candidate)
{
    int32_t a = 0, b = 0;
    // Digit tokens that do not fit a signed 32-bit value (or are empty) fall
    // back to bytes, like every other token, so the order stays antisymmetric.
    if (all_digits(installed) && all_digits(candidate) && as_int32(installed, &a) && as_int32(candidate, &b))
        return a == b ? 0 : (a < b ? 1 : -1);
    int c = installed.compare(candidate);
    return c == 0 ? 0 : (c < 0 ? 1 : -1);
}

} // namespace

int8_t version_compare(std::string_view installed, std::string_view candidate)
{
    LogScope scope("version_compare", " - Start");
    if (installed == candidate) {
        std::string line = "version_compare() - Same Version. currrent version:";
        line.append(installed).append(", new version:").append(candidate);
        write_log(line);
        return 0;
    }
    return version_order(installed, candidate);
}

int8_t version_order(std::string_view installed, std::string_view candidate)
{
    if (installed == candidate)
        return 0;
    // Walk both token lists side by side; the shorter one is padded with "0".
    const size_t count = std::max(token_count(installed), token_count(candidate));
    size_t at_installed = 0, at_candidate = 0;
    int8_t result = -1; // texts that differ only in separators or leading zeros
    for (size_t i = 0; i < count; ++i) {
        std::string_view a = "0", b = "0";
        if (at_installed <= installed.size()) {
            a = token_at(installed, at_installed);
            at_installed += a.size() + 1;
        }
        if (at_candidate <= candidate.size()) {
            b = token_at(candidate, at_candidate);
            at_candidate += b.size() + 1;
        }
        if (int c = compare_tokens(a, b); c != 0) {
            result = static_cast<int8_t>(c);
            break;
        }
    }
    return result;
}
