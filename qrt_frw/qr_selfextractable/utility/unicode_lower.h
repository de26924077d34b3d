#pragma once
// Unicode lower-casing of one code point by the simple mapping, from a table
// built into the program: no locale files are read, so an option is matched
// the same way on every server (tools/gen_unicode_lower.py makes the table).
char32_t unicode_lower(char32_t c);
