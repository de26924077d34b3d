/*
 * Converts attribute text into flags, bounded unsigned integers and normalized hexadecimal ids.
 * Both kinds of number go through parse_digits, which reads plain digits and rejects any value
 * above a caller-given maximum. Decimal parsing first drops one "+" and turns any failure into
 * nullopt. The lenient forms turn nullopt into 0, and normalize_hex_id prints the failure reason.
 */
#include "qr_context_evaluator/document_reader/value_conversions.h"

#include <cstdio>
#include <limits>

namespace
{

constexpr const char* kEmpty = "cannot parse integer from empty string";
constexpr const char* kInvalidDigit = "invalid digit found in string";
constexpr const char* kTooLarge = "number too large to fit in target type";

// Reads digits of `base` into *out; returns the failure reason or nullptr.
const char* parse_digits(std::string_view text, unsigned base, uint64_t max, uint64_t* out)
{
    if (text.empty())
        return kEmpty;
    uint64_t value = 0;
    for (char c : text) {
        unsigned d;
        if (c >= '0' && c <= '9')
            d = static_cast<unsigned>(c - '0');
        else if (base == 16 && c >= 'a' && c <= 'f')
            d = static_cast<unsigned>(c - 'a' + 10);
        else if (base == 16 && c >= 'A' && c <= 'F')
            d = static_cast<unsigned>(c - 'A' + 10);
        else
            return kInvalidDigit;
        // Same as checking value * base + d > max, but without overflow. For max 4294967295 with
        // value 429496729: d 5 passes ((max - 5) / 10 = 429496729, giving 4294967295), while d 6
        // fails.
        if (value > (max - d) / base)
            return kTooLarge;
        value = value * base + d;
    }
    *out = value;
    return nullptr;
}

std::optional<uint64_t> parse_decimal(std::string_view text, uint64_t max)
{
    // Only one "+" is dropped, so "++5" fails on a digit and "+" alone fails as empty.
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    uint64_t value = 0;
    if (parse_digits(text, 10, max, &value) != nullptr)
        return std::nullopt;
    return value;
}

} // namespace

std::optional<bool> parse_strict_flag(std::string_view text)
{
    if (text == "true")
        return true;
    if (text == "false")
        return false;
    return std::nullopt;
}

bool parse_lenient_flag(std::string_view text)
{
    return text == "true";
}

std::optional<uint64_t> parse_u64(std::string_view text)
{
    return parse_decimal(text, std::numeric_limits<uint64_t>::max());
}

std::optional<uint32_t> parse_u32(std::string_view text)
{
    auto v = parse_decimal(text, std::numeric_limits<uint32_t>::max());
    if (!v)
        return std::nullopt;
    // The cast cannot cut the value, because parse_decimal was bounded by the uint32_t maximum.
    return static_cast<uint32_t>(*v);
}

uint64_t parse_lenient_u64(std::string_view text)
{
    return parse_u64(text).value_or(0);
}

uint32_t parse_lenient_u32(std::string_view text)
{
    return parse_u32(text).value_or(0);
}

uint16_t parse_lenient_u16(std::string_view text)
{
    return static_cast<uint16_t>(parse_decimal(text, std::numeric_limits<uint16_t>::max()).value_or(0));
}

std::string normalize_hex_id(std::string_view text)
{
    // An upper-case "0X" is kept and then fails as an invalid digit.
    if (text.size() >= 2 && text[0] == '0' && text[1] == 'x')
        text.remove_prefix(2);
    uint64_t value = 0;
    if (const char* reason = parse_digits(text, 16, std::numeric_limits<uint64_t>::max(), &value)) {
        std::printf("Failed with error : %s\n", reason);
        std::fflush(stdout);
        return "0x0000";
    }
    static constexpr char kDigits[] = "0123456789ABCDEF";
    char digits[16];
    size_t n = 0;
    // Digits come out least significant first, at least one (0 gives "0"). A single digit is
    // padded to two, so "8" becomes "80" here and is reversed below to "0x08".
    do {
        digits[n++] = kDigits[value & 0xF];
        value >>= 4;
    } while (value != 0);
    if (n < 2)
        digits[n++] = '0';
    std::string out = "0x";
    while (n > 0)
        out += digits[--n];
    return out;
}
