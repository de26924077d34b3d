#pragma once
// Attribute value conversions shared by the document readers.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Strict flag: exactly "true" or "false"; anything else is invalid (nullopt).
std::optional<bool> parse_strict_flag(std::string_view text);

// Lenient flag: true only for exactly "true" ("1" included gives false).
bool parse_lenient_flag(std::string_view text);

// Decimal digits, optionally after one "+"; nullopt when not a number or out of range.
std::optional<uint64_t> parse_u64(std::string_view text);
std::optional<uint32_t> parse_u32(std::string_view text);

// As parse_u64/parse_u32, but an invalid or out-of-range value gives 0.
uint64_t parse_lenient_u64(std::string_view text);
uint32_t parse_lenient_u32(std::string_view text);
uint16_t parse_lenient_u16(std::string_view text);

// PCI identity in the form "0x" + upper-case hexadecimal, zero-padded to at
// least four characters ("10de" and "0x10de" give "0x10DE", "8" gives "0x08").
// A leading lower-case "0x" is dropped before reading. Text that is not a
// hexadecimal number prints "Failed with error : {reason}" on standard output
// and gives "0x0000".
std::string normalize_hex_id(std::string_view text);
