#pragma once
// Small text helpers the modules share: ASCII lower-casing (identifiers,
// FQDDs, distribution ids; never the locale's rules) and replacing every
// occurrence of a text.
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace util
{

inline std::string ascii_lower(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Replaces each occurrence of `from`, left to right, never rescanning
// replaced text; an empty `from` replaces nothing. Returns the count. One pass
// into a new text: replacing in place moves the rest of the text each time,
// which grows with the square of its size.
template <typename Char>
size_t replace_all(std::basic_string<Char>& text, std::basic_string_view<Char> from, std::basic_string_view<Char> to)
{
    if (from.empty())
        return 0;
    size_t at = text.find(from);
    if (at == std::basic_string<Char>::npos)
        return 0;
    std::basic_string<Char> out;
    out.reserve(text.size());
    size_t count = 0, done = 0;
    for (; at != std::basic_string<Char>::npos; at = text.find(from, done)) {
        out.append(text, done, at - done);
        out.append(to);
        done = at + from.size();
        ++count;
    }
    out.append(text, done, std::basic_string<Char>::npos);
    text = std::move(out);
    return count;
}

inline size_t replace_all(std::string& text, std::string_view from, std::string_view to)
{
    return replace_all<char>(text, from, to);
}

} // namespace util
