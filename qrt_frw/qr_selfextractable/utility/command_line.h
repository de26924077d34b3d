#pragma once
// Command-line parsing. Bad arguments are reported on standard output as they
// are met and mark the record invalid; parsing never stops early.
#include <string>
#include <vector>

#include "qr_common_utility/command_line_options.h"

// Parses the arguments after the program name.
CommandLineOptions parse_command_line(const std::vector<std::string>& args);

// Full Unicode lower-casing of UTF-8 text; bytes that are not valid UTF-8 are kept.
std::string to_lower_unicode(const std::string& text);
