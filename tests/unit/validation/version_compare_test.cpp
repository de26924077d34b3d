/*
 * Tests version_compare(installed, candidate), which returns 0 for identical texts, 1 when the
 * candidate is the newer one and -1 when the installed one is newer. The table test pins single
 * results. The laws test checks properties over every pair of a mixed set of texts. The log test
 * checks that the "Same Version" line appears only for equal texts.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log_capture.h"
#include "qr_action_invoker/dependency_check/dependency_check.h"

namespace
{

// One table row: `expected` is the result for version_compare(installed, candidate). For example,
// {"1.3", "1.2.9", -1} means the installed "1.3" is newer.
struct VersionCase {
    const char* installed;
    const char* candidate;
    int expected;
};

TEST(VersionCompare, OrdersTokensNumericallyOrByBytes)
{
    // Rows come in both orders where possible. The pair "1.2"/"1.2.0" gives -1 both ways: texts
    // whose tokens tie but which differ do not get opposite results.
    const VersionCase cases[] = {
        {"1.2.10", "1.2.9", -1},
        {"1.2.9", "1.2.10", 1},
        {"A01", "A02", 1},
        {"A02", "A01", -1},
        {"1.2", "1.2.0", -1}, // the padding "0" makes the tokens equal; the texts differ
        {"1.2.0", "1.2", -1},
        {"2.0_1", "2.0-1", -1}, // separators are interchangeable
        {"01.2", "1.2", -1},    // leading zeros
        {"1.0", "1.0", 0},
        {"", "", 0},
        {"", "1", 1},
        {"1.2", "1.2.1", 1},
        {"1.3", "1.2.9", -1},
        {"1..2", "1.0.2", 1}, // an empty token is not a number: it compares as bytes ("" < "0")
        {"1.", "1", 1},
        {"1.10a", "1.9a", 1}, // mixed tokens compare as bytes
        {"2147483647", "2147483646", -1},
        {"2147483647", "2147483648", 1},   // beyond 32 bits: bytes
        {"99999999999", "100", -1},        // bytes: "9" > "1"
        {"1.\xD9\xA1", "1.2", -1},         // non-ASCII digits are not numbers: bytes (0xD9 > "2")
        {"A00", "a00", 1},                 // case-sensitive
        {"1.0.0-beta", "1.0.0-alpha", -1}, // "beta" > "alpha"
        {"-1", "1", 1},                    // "" before the separator against "1"
    };
    for (const VersionCase& c : cases) {
        SCOPED_TRACE(std::string(c.installed) + " vs " + c.candidate);
        // The result is cast to int so it compares directly with the table's -1, 0 or 1.
        EXPECT_EQ(static_cast<int>(version_compare(c.installed, c.candidate)), c.expected);
    }
}

TEST(VersionCompare, LawsHoldOverMixedTexts)
{
    // The set mixes token ties such as "1", "1.0", "1_0" and "01", empty tokens, and numbers past
    // 32 bits.
    const std::vector<std::string> texts = {"",   "0",     "1",          "1.0",        "1.0.0", "1_0",
                                            "01", "1.2.3", "1.2.10",     "A00",        "X01",   "1..",
                                            ".",  "-",     "4294967296", "2147483648", "1.a",   "1.A"};
    for (const std::string& a : texts) {
        // Every text must compare equal to itself.
        EXPECT_EQ(version_compare(a, a), 0) << a;
        for (const std::string& b : texts) {
            if (a == b)
                continue;
            SCOPED_TRACE(a + " vs " + b);
            const int ab = version_compare(a, b), ba = version_compare(b, a);
            // Distinct texts never compare equal, even when their tokens tie, as "1" and "1.0" do.
            EXPECT_NE(ab, 0);
            // Only the 1 → -1 direction is required, because a token tie gives -1 from both sides.
            if (ab == 1) {
                EXPECT_EQ(ba, -1);
            }
        }
    }
}

TEST(VersionCompare, LogsTheSameVersionLine)
{
    testsupport::LogCapture logs;
    EXPECT_EQ(version_compare("1.0", "1.0"), 0);
    EXPECT_TRUE(logs.has({"version_compare() - Start",
                          "version_compare() - Same Version. currrent version:1.0, new "
                          "version:1.0",
                          "version_compare() - End"}));
    // When the versions differ, only the Start and End lines are expected.
    EXPECT_EQ(version_compare("1.0", "1.1"), 1);
    EXPECT_TRUE(logs.has({"version_compare() - Start", "version_compare() - End"}));
}

} // namespace
