#include "util/printable.h"

#include <gtest/gtest.h>

#include <string>

// Package texts keep their lines, but nothing in them reaches the terminal as
// a control character: no escape sequence, no overwritten line.
TEST(Printable, LinesKeepTheirLayoutAndNothingElseControls)
{
    struct Case {
        std::string text, shown;
    } cases[] = {
        {"line 1\nline 2\tcolumn", "line 1\nline 2\tcolumn"},
        {"windows\r\nline end", "windows\r\nline end"},
        {"forged\rline", "forged\\x0Dline"},
        {"ends with\r", "ends with\\x0D"},
        {"\x1b[2Jcleared \x1b]0;title\x07", "\\x1B[2Jcleared \\x1B]0;title\\x07"},
        {"8-bit CSI \xc2\x9b"
         "31m",
         "8-bit CSI \\u009B31m"},
        {std::string("NUL\0byte\b", 9), "NUL\\x00byte\\x08"},
        {"Latin-1 caf\xe9", "Latin-1 caf\\xE9"},
        {"Unicode \xc3\xbc \xe2\x9c\x93 \\n", "Unicode \xc3\xbc \xe2\x9c\x93 \\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(util::printable_text(c.text));
        EXPECT_EQ(util::printable_lines(c.text), c.shown);
    }
}
