#pragma once
// Turning document bytes into the UTF-8 text the readers parse.
#include <optional>
#include <string>
#include <string_view>

// Reads a UTF-16 text (package.xml) as UTF-8. A byte-order mark selects the
// byte order (FF FE little-endian, FE FF big-endian; EF BB BF means UTF-8 and
// is dropped). Without a mark, a first character "<" written as 3C 00 or 00 3C
// selects UTF-16 LE or BE, and anything else is taken as UTF-8 unchanged.
// Unpaired surrogates and an odd trailing byte become U+FFFD.
std::string decode_utf16_text(std::string_view bytes);

// True when decode_utf16_text(bytes) gives the bytes back unchanged (no mark,
// no UTF-16 "<" at the start).
bool utf16_decoding_keeps(std::string_view bytes);

// Whole file as bytes; nullopt with *err = the operating-system error text.
std::optional<std::string> read_document_bytes(const std::string& path, std::string* err);

// Whole file as UTF-8 text; nullopt with *err set when it cannot be read or is
// not valid UTF-8.
std::optional<std::string> read_utf8_document(const std::string& path, std::string* err);

// Whole file through decode_utf16_text; nullopt with *err set when it cannot be read.
std::optional<std::string> read_utf16_document(const std::string& path, std::string* err);
