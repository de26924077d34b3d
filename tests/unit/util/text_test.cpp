#include "util/text.h"

#include <gtest/gtest.h>

#include <string>

TEST(Text, ReplaceAllGoesLeftToRightWithoutRescanning)
{
    struct Case {
        std::string text, from, to, want;
        size_t count;
    } cases[] = {
        {"a,b,c", ",", "|", "a|b|c", 2},
        {"aaa", "aa", "a", "aa", 1},  // no overlapping matches
        {"aa", "a", "aa", "aaaa", 2}, // the replacement is not searched again
        {"abc", "", "x", "abc", 0},   // an empty pattern replaces nothing
        {"Vorn, Inc.", "Vorn", "", ", Inc.", 1},
        {"", "a", "b", "", 0},
        {"QEXQEX tail QEX", "QEX", "", " tail ", 3}, // next to each other and at the end
    };
    for (const Case& c : cases) {
        std::string text = c.text;
        EXPECT_EQ(util::replace_all(text, c.from, c.to), c.count) << c.text;
        EXPECT_EQ(text, c.want) << c.text;
    }
    std::wstring wide = L"x-y-z";
    EXPECT_EQ(util::replace_all<wchar_t>(wide, L"-", L"--"), 2u);
    EXPECT_EQ(wide, L"x--y--z");
}

TEST(Text, AsciiLowerLeavesOtherBytesAlone)
{
    EXPECT_EQ(util::ascii_lower("RAID.Integrated.1-1"), "raid.integrated.1-1");
    EXPECT_EQ(util::ascii_lower("\xC3\x84Z@["), "\xC3\x84z@["); // UTF-8 and the neighbours of A-Z
}
