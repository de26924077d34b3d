#pragma once
// The one XML escaper: every XML text the program writes (the document
// writer, the inventory fragments, "Output.xml", "smbios_inv.xml") goes
// through it. One rule for what XML 1.0 cannot carry: invalid UTF-8 bytes,
// control characters other than tab, line feed and carriage return, and
// U+FFFE/U+FFFF each become U+FFFD, so the document stays well-formed.
#include <string>
#include <string_view>

namespace util
{

// The text with what XML 1.0 cannot carry replaced by U+FFFD; nothing escaped.
std::string xml_chars(std::string_view text);

// An attribute value, between double or single quotes: "&amp;", "&lt;",
// "&gt;", "&quot;", "&apos;", and line feed, carriage return and tab as
// "&#xA;", "&#xD;" and "&#x9;", so that a reader gets them back instead of a blank.
std::string xml_attribute_text(std::string_view text);

// Character data: "&amp;", "&lt;", "&gt;", "&quot;", and carriage return as
// "&#xD;", which a reader would otherwise turn into a line feed.
std::string xml_element_text(std::string_view text);

} // namespace util
