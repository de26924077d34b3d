/*
 * Converts between 8-bit text and UTF-16 units. The constructor either decodes UTF-8 by lead byte
 * or widens each byte to one unit. ToUTF8 re-encodes the units, joining each high/low surrogate
 * pair back into one code point.
 */
#include "qr_QRBaseUtils/TAVString.h"

namespace
{

constexpr char16_t kReplacement = 0xFFFD;

// Lead-byte decoding: the lead byte alone says how many bytes follow. A
// sequence cut off by the terminator, or a lead byte above 0xF7, yields
// U+FFFD so that a malformed text never reads past its end.
void decode_utf8(const unsigned char* p, std::u16string& out)
{
    // Decoding stops at the first NUL byte, so nothing after an embedded NUL is kept.
    while (*p) {
        unsigned char c = *p;
        size_t extra;
        char32_t cp;
        if (c <= 0x7F) {
            extra = 0;
            cp = c;
        } else if (c <= 0xDF) {
            extra = 1;
            cp = c & 0x1F;
        } else if (c <= 0xEF) {
            extra = 2;
            cp = c & 0x0F;
        } else if (c <= 0xF7) {
            extra = 3;
            cp = c & 0x07;
        } else {
            out.push_back(kReplacement);
            ++p;
            continue;
        }
        size_t i = 1;
        // The loop stops early at the terminator. In that case i <= extra afterwards, and decoding
        // ends with one U+FFFD.
        for (; i <= extra && p[i]; ++i)
            cp = (cp << 6) | (p[i] & 0x3F);
        if (i <= extra) {
            out.push_back(kReplacement);
            return;
        }
        p += extra + 1;
        // A four-byte lead from 0xF4 to 0xF7 can build values up to 0x1FFFFF, past the Unicode
        // maximum.
        if (cp > 0x10FFFF) {
            out.push_back(kReplacement);
        } else if (cp >= 0x10000) {
            // Worked example: U+1F600 minus 0x10000 is 0xF600, which gives the high unit
            // 0xD800+0x3D=0xD83D and the low unit 0xDC00+0x200=0xDE00.
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
}

} // namespace

TAVString::TAVString(const char* text, int mode)
{
    if (!text)
        return;
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    if (mode == UTF8) {
        decode_utf8(p, units_);
        return;
    }
    // Bytes mode: each byte value becomes one unit unchanged, so 0xE9 becomes U+00E9.
    for (; *p; ++p)
        units_.push_back(*p);
}

std::string TAVString::ToUTF8() const
{
    std::string out;
    out.reserve(units_.size());
    for (size_t i = 0; i < units_.size(); ++i) {
        char32_t cp = units_[i];
        // A surrogate without its partner fails this test and is written as a three-byte sequence
        // of its own value.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < units_.size() && units_[i + 1] >= 0xDC00 &&
            units_[i + 1] <= 0xDFFF) {
            // Worked example: 0xD83D followed by 0xDE00 gives 0x10000 + (0x3D<<10) + 0x200 =
            // 0x1F600, which is then encoded as four bytes.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (units_[i + 1] - 0xDC00);
            ++i;
        }
        if (cp <= 0x7F) {
            out.push_back(static_cast<char>(cp));
        } else if (cp <= 0x7FF) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp <= 0xFFFF) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}
