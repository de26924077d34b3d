#pragma once
// Reader of package.xml (UTF-16 text with a byte-order mark).
#include <optional>
#include <string>
#include <string_view>

#include "qr_context_evaluator/package_update_elements/package_description.h"

// Reads the file as UTF-16 text, applies the brand substitution and parses it.
// nullopt with *err = the operating-system error when the file cannot be read.
std::optional<PackageDescription> read_package_file(const std::string& path, std::string* err);

// Applies the brand substitution to the (UTF-8) text and parses it.
PackageDescription read_package_text(std::string text);

// One forward pass over the UTF-8 text. Always returns a record; malformed XML
// keeps what was read before the error. An invalid strict flag, u32 or u64
// value rejects the whole document: the result is an empty record with
// is_populated false, and "Error: invalid value ..." is logged.
PackageDescription parse_package_description(std::string_view text);
