/*
 * Encodes UTF-8 text as UTF-16 bytes: each code point is decoded using the length its lead byte
 * gives, split into a surrogate pair above U+FFFF, and written low or high byte first, optionally
 * behind a byte-order mark.
 */
#pragma once
// UTF-16 encodings of test documents (package descriptions are UTF-16 text).
#include <cstdint>
#include <string>

namespace testsupport
{

// UTF-8 (any code point) to UTF-16 with a byte-order mark.
inline std::string utf16(const std::string& utf8, bool little_endian = true, bool bom = true)
{
    std::u16string units;
    for (size_t i = 0; i < utf8.size();) {
        unsigned char c = static_cast<unsigned char>(utf8[i]);
        uint32_t cp;
        // The lead byte alone sets the length, so the input must be valid UTF-8.
        size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
        for (size_t k = 1; k < len; ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        i += len;
        if (cp >= 0x10000) {
            // E.g. U+1F600: 0xF600 after the subtraction gives the units 0xD83D and 0xDE00.
            cp -= 0x10000;
            units += static_cast<char16_t>(0xD800 + (cp >> 10));
            units += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            units += static_cast<char16_t>(cp);
        }
    }
    std::string out;
    if (bom)
        units.insert(units.begin(), u'\xFEFF');
    for (char16_t u : units) {
        // Little endian puts the low byte first, so the mark comes out as FF FE.
        char lo = static_cast<char>(u & 0xFF), hi = static_cast<char>(u >> 8);
        out += little_endian ? lo : hi;
        out += little_endian ? hi : lo;
    }
    return out;
}

} // namespace testsupport
