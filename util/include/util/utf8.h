#pragma once
// UTF-8 validity check (rejects overlong forms, surrogates and values above U+10FFFF).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace util
{

// Length of the well-formed UTF-8 sequence at the start of p[0..n) (n > 0),
// with its code point in *cp; 0 when the bytes there are not one.
inline size_t utf8_sequence_length(const unsigned char* p, size_t n, uint32_t* cp)
{
    unsigned char c = p[0];
    if (c < 0x80) {
        *cp = c;
        return 1;
    }
    size_t len;
    uint32_t v;
    if ((c & 0xE0) == 0xC0) {
        len = 2;
        v = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        len = 3;
        v = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        len = 4;
        v = c & 0x07;
    } else {
        return 0;
    }
    if (n < len)
        return 0;
    for (size_t k = 1; k < len; ++k) {
        if ((p[k] & 0xC0) != 0x80)
            return 0;
        v = (v << 6) | (p[k] & 0x3F);
    }
    if ((len == 2 && v < 0x80) || (len == 3 && v < 0x800) || (len == 4 && v < 0x10000) || v > 0x10FFFF ||
        (v >= 0xD800 && v <= 0xDFFF))
        return 0;
    *cp = v;
    return len;
}

inline bool is_valid_utf8(std::string_view s)
{
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    size_t n = s.size(), i = 0;
    constexpr uint64_t kHighBits = 0x8080808080808080u;
    while (i < n) {
        // Documents and plugin output are mostly ASCII: skip it 64 bytes at a
        // time (the compiler turns the words into vector loads), then 8.
        uint64_t w[8];
        while (n - i >= sizeof w && (std::memcpy(w, p + i, sizeof w),
                                     ((w[0] | w[1] | w[2] | w[3] | w[4] | w[5] | w[6] | w[7]) & kHighBits) == 0))
            i += sizeof w;
        uint64_t word;
        while (n - i >= sizeof word && (std::memcpy(&word, p + i, sizeof word), (word & kHighBits) == 0))
            i += sizeof word;
        if (i == n)
            break;
        uint32_t cp;
        size_t len = utf8_sequence_length(p + i, n - i, &cp);
        if (len == 0)
            return false;
        i += len;
    }
    return true;
}

// The text with every byte that does not start a valid sequence replaced by
// U+FFFD, so that outside text can always be logged and compared.
inline std::string to_valid_utf8(std::string_view text)
{
    if (is_valid_utf8(text))
        return std::string(text);
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        size_t length = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
        if (length != 0 && i + length <= text.size() && is_valid_utf8(text.substr(i, length))) {
            out.append(text.substr(i, length));
            i += length;
        } else {
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}

} // namespace util
