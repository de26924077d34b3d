#pragma once
// Unicode lower-casing of one code point from a table built into the program:
// no locale files are read, so an option is matched the same way on every
// server (tools/gen_unicode_lower.py makes the table).
#include <cstdint>

// The simple (one-to-one) mapping.
char32_t unicode_lower(char32_t c);

struct FullLower {
    char32_t code_points[3];
    uint8_t count;
};

// The full mapping: the simple one, except where a code point lower-cases to
// several (U+0130 to U+0069 U+0307). The context-dependent final sigma is not
// applied: U+03A3 always becomes U+03C3.
FullLower unicode_full_lower(char32_t c);
