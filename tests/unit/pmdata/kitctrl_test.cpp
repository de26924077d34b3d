// The token rules of KITCtrl.xml: whitespace-separated tokens, upper-cased,
// matched by containment, first applying row wins, at most 101 tokens.
#include <gtest/gtest.h>

#include <sstream>

#include "PMDataCollector/KITCtrl.h"
#include "test_support.h"

namespace
{

// Parses text as a KITCtrl.xml body into a copy of flags and returns the resulting mask; default
// flags start at 15, all four permission bits set, as the empty-file case shows.
uint32_t bits_after(const std::string& text, PMPermissionFlags flags = {})
{
    std::istringstream in(text);
    ApplyKITCtrlTokens(in, flags);
    return flags.Bits();
}

// Builds n tokens of "<x/>" that match no row, so a token appended after them is token number n +
// 1.
std::string padding_tokens(int n)
{
    std::string out;
    for (int i = 0; i < n; ++i)
        out += "<x/>\n";
    return out;
}

} // namespace

TEST(KITCtrl, TokenRules)
{
    struct Case {
        const char* name;
        std::string text;
        uint32_t bits;
    };
    // The bits follow from the cases: clearing ALLOW_UPDATES gives 14, so it is bit 1; BIOS gives
    // 13 (bit 2) and RZ gives 7 (bit 8), leaving bit 4 for HALVAR, so clearing BIOS, HALVAR and RZ
    // leaves 15 - 2 - 4 - 8 = 1.
    const Case cases[] = {
        {"empty file", "", 15},
        {"updates forbidden", "<kit>\n  <ALLOW_UPDATES>NO</ALLOW_UPDATES>\n</kit>\n", 14},
        {"lower case", "<allow_updates>no</allow_updates>", 14},
        {"mixed case", "<Allow_Updates>No</Allow_Updates>", 14},
        {"each flag cleared",
         "<ALLOW_BIOS_UPDATE>NO</ALLOW_BIOS_UPDATE> <ALLOW_HALVAR_UPDATE>NO</ALLOW_HALVAR_UPDATE>\t"
         "<ALLOW_RZ_UPDATE>NO</ALLOW_RZ_UPDATE>",
         1},
        {"tag split by blanks", "<ALLOW_UPDATES> NO </ALLOW_UPDATES>", 15},
        {"tag split by a line feed", "<ALLOW_UPDATES>NO\n</ALLOW_UPDATES>", 15},
        {"contained in a longer token", "<kit><ALLOW_UPDATES>NO</ALLOW_UPDATES></kit>", 14},
        {"value other than YES or NO", "<ALLOW_UPDATES>MAYBE</ALLOW_UPDATES>", 15},
        {"later token sets again", "<ALLOW_UPDATES>NO</ALLOW_UPDATES> <ALLOW_UPDATES>YES</ALLOW_UPDATES>", 15},
        {"later token clears again", "<ALLOW_UPDATES>YES</ALLOW_UPDATES> <ALLOW_UPDATES>NO</ALLOW_UPDATES>", 14},
        // One token holding two rows: only the first row applies.
        {"first row wins", "<ALLOW_BIOS_UPDATE>NO</ALLOW_BIOS_UPDATE><ALLOW_UPDATES>NO</ALLOW_UPDATES>", 14},
        {"101st token counts", padding_tokens(100) + "<ALLOW_UPDATES>NO</ALLOW_UPDATES>", 14},
        {"102nd token ignored", padding_tokens(101) + "<ALLOW_UPDATES>NO</ALLOW_UPDATES>", 15},
        {"blank runs do not count as tokens",
         std::string(5000, ' ') + padding_tokens(100) + "\r\n\v\f" + "<ALLOW_RZ_UPDATE>NO</ALLOW_RZ_UPDATE>", 7},
        // A token ends after 1023 bytes; the rest is read as the next token.
        {"overlong token split", std::string(1023, 'x') + "<ALLOW_UPDATES>NO</ALLOW_UPDATES>", 14},
        {"NUL bytes are part of a token", std::string("<ALLOW_UPDATES>NO</ALLOW\0_UPDATES>", 34), 15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(bits_after(c.text), c.bits);
    }
}

TEST(KITCtrl, FlagsStartFromWhatTheyHold)
{
    // Clearing bits 1 and 8 gives 15 - 1 - 8 = 6; an empty file keeps 6 and a YES row puts bit 8
    // back for 14, so rows set as well as clear and nothing resets to defaults.
    PMPermissionFlags cleared;
    cleared.value[kAllowUpdates] = 0;
    cleared.value[kAllowRZUpdate] = 0;
    EXPECT_EQ(bits_after("", cleared), 6u);
    EXPECT_EQ(bits_after("<ALLOW_RZ_UPDATE>YES</ALLOW_RZ_UPDATE>", cleared), 14u);
}

TEST(KITCtrl, MissingFileChangesNothing)
{
    qrtest::TempDir dir;
    PMPermissionFlags flags;
    flags.value[kAllowBIOSUpdate] = 0;
    // An absent file leaves the 13 from the cleared bit 2 untouched; writing a YES row for the
    // BIOS flag then restores 15.
    ApplyKITCtrlFile(dir.file("absent.xml"), flags);
    EXPECT_EQ(flags.Bits(), 13u);
    qrtest::spit(dir.file("KITCtrl.xml"), "<ALLOW_BIOS_UPDATE>YES</ALLOW_BIOS_UPDATE>");
    ApplyKITCtrlFile(dir.file("KITCtrl.xml"), flags);
    EXPECT_EQ(flags.Bits(), 15u);
}
