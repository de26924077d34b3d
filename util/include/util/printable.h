#pragma once
// Names from outside (archive members, files of a package folder) made safe
// to print on one line.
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
