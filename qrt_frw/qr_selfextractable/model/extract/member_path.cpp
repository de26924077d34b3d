#include "member_path.h"

#include <cstdio>

#include "util/utf8.h"

std::optional<std::string> safe_member_path(std::string_view name)
{
    if (name.empty() || name.find('\0') != std::string_view::npos || name.front() == '/')
        return std::nullopt;
    std::string out;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string_view::npos)
            end = name.size();
        const std::string_view part = name.substr(start, end - start);
        if (part == "..")
            return std::nullopt;
        if (!part.empty() && part != ".") {
            if (!out.empty())
                out += '/';
            out.append(part);
        }
        start = end + 1;
    }
    return out;
}

std::string printable_member_name(std::string_view name)
{
    const bool utf8 = util::is_valid_utf8(name);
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
