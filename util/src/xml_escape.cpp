/*
 * Escapes UTF-8 text for XML in three modes that share one scanner: every mode replaces
 * undecodable bytes and disallowed code points with U+FFFD, Chars escapes nothing else, element
 * text escapes markup characters and carriage return, and attribute text also escapes apostrophe,
 * tab and newline.
 */
#include "util/xml_escape.h"

#include <cstdint>

#include "util/utf8.h"

namespace util
{
namespace
{

enum class Context { Chars, Attribute, Element };

std::string escaped(std::string_view text, Context context)
{
    std::string out;
    out.reserve(text.size());
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    size_t i = 0;
    while (i < text.size()) {
        uint32_t cp = 0;
        const size_t len = utf8_sequence_length(p + i, text.size() - i, &cp);
        const bool allowed = cp >= 0x20 ? (cp != 0xFFFE && cp != 0xFFFF) : (cp == '\t' || cp == '\n' || cp == '\r');
        if (len == 0 || !allowed) {
            out += "\xEF\xBF\xBD";
            // An undecodable byte (length 0) is replaced and skipped alone, so decoding resumes at
            // the next byte; a decodable but disallowed character is skipped whole.
            i += len == 0 ? 1 : len;
            continue;
        }
        const char* reference = nullptr;
        if (context != Context::Chars) {
            switch (cp) {
            case '&':
                reference = "&amp;";
                break;
            case '<':
                reference = "&lt;";
                break;
            case '>':
                reference = "&gt;";
                break;
            case '"':
                reference = "&quot;";
                break;
            case '\r':
                reference = "&#xD;";
                break;
            case '\'':
                // In element text these characters stay literal; for example "a\tb" becomes
                // a&#x9;b as an attribute but is copied unchanged as element text.
                reference = context == Context::Attribute ? "&apos;" : nullptr;
                break;
            case '\t':
                reference = context == Context::Attribute ? "&#x9;" : nullptr;
                break;
            case '\n':
                reference = context == Context::Attribute ? "&#xA;" : nullptr;
                break;
            default:
                break;
            }
        }
        if (reference)
            out += reference;
        else
            out.append(text.data() + i, len);
        i += len;
    }
    return out;
}

} // namespace

std::string xml_chars(std::string_view text)
{
    return escaped(text, Context::Chars);
}

std::string xml_attribute_text(std::string_view text)
{
    return escaped(text, Context::Attribute);
}

std::string xml_element_text(std::string_view text)
{
    return escaped(text, Context::Element);
}

} // namespace util
