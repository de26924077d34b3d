#pragma once
// Names and texts from outside (archive members, files of a package folder,
// package texts) made safe to print.
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "util/utf8.h"

namespace util
{

// Control bytes, backslashes and (in names that are not UTF-8) bytes above
// 0x7F escaped as \xNN.
inline std::string printable_name(std::string_view name)
{
    const bool utf8 = is_valid_utf8(name);
    std::string out;
    for (unsigned char c : name) {
        if ((c >= 0x20 && c != 0x7F && c != '\\' && (c < 0x80 || utf8))) {
            out += static_cast<char>(c);
        } else {
            char buf[5];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        }
    }
    return out;
}

namespace detail
{

inline std::string printable(std::string_view text, bool keep_lines)
{
    std::string out;
    out.reserve(text.size());
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    size_t i = 0;
    char buf[8];
    while (i < text.size()) {
        uint32_t cp = 0;
        const size_t n = utf8_sequence_length(p + i, text.size() - i, &cp);
        const bool layout = cp == '\n' || cp == '\t' || (cp == '\r' && i + 1 < text.size() && text[i + 1] == '\n');
        if (n != 0 && keep_lines && layout) {
            out += static_cast<char>(cp);
            ++i;
        } else if (n == 0 || cp < 0x20 || cp == 0x7F) {
            std::snprintf(buf, sizeof buf, "\\x%02X", p[i]);
            out += buf;
            ++i;
        } else if (cp >= 0x80 && cp <= 0x9F) {
            std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(cp));
            out += buf;
            i += n;
        } else {
            out.append(text.substr(i, n));
            i += n;
        }
    }
    return out;
}

} // namespace detail

// Text from documents, plugins or file names made safe for one line of the
// terminal or a log: C0 controls and DEL as \xNN, C1 controls (U+0080 to
// U+009F, the 8-bit escape sequence starters) as \u00NN, bytes that are not
// UTF-8 as \xNN. Everything else, backslashes included, stays as it is.
inline std::string printable_text(std::string_view text)
{
    return detail::printable(text, false);
}

// A text of several lines from the package (release notes, Version.txt) made
// safe for the terminal as printable_text, but keeping its line structure:
// line feeds, tabs and a carriage return before a line feed stay.
inline std::string printable_lines(std::string_view text)
{
    return detail::printable(text, true);
}

// Whether the name holds a byte below 0x20 or 0x7F.
inline bool has_control_byte(std::string_view name)
{
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7F)
            return true;
    }
    return false;
}

} // namespace util
