/*
 * Pins the mapping from StatusCode to process exit code, the text that exit_code_name gives for a
 * code, and the free-space test in space_sufficient.
 */
#include <gtest/gtest.h>

#include "qr_selfextractable/controller/selfextractable_controller/selfextractable_controller.h"
#include "qr_selfextractable/utility/exit_code.h"

// Some statuses pass through unchanged (0–6, 10, 12, 14–16, 134, 200), others map to 1, and some
// move to another code, such as 88 to 18 and 173 to 5.
TEST(ExitCode, WholeTable)
{
    struct Case {
        int status;
        int exit_code;
    } cases[] = {
        {0, 0},   {1, 1},    {2, 2},    {3, 3},     {4, 4},   {5, 5},     {6, 6},   {7, 1},   {8, 9},
        {9, 1},   {11, 1},   {12, 12},  {13, 3},    {14, 14}, {15, 15},   {16, 16}, {88, 18}, {89, 19},
        {90, 20}, {106, 11}, {111, 11}, {114, 1},   {115, 1}, {116, 1},   {118, 1}, {119, 1}, {142, 1},
        {173, 5}, {176, 1},  {185, 5},  {200, 200}, {10, 10}, {134, 134},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        EXPECT_EQ(map_exit_code(static_cast<StatusCode>(c.status)), c.exit_code);
    }
}

TEST(ExitCode, Names)
{
    // The expected texts spell "Exit code" and "Exit Code" differently from one code to another,
    // so each text is compared in full.
    EXPECT_EQ(exit_code_name(0), "Exit code = 0 (Success)");
    EXPECT_EQ(exit_code_name(1), "Exit Code = 1 (Failure)");
    EXPECT_EQ(exit_code_name(15),
              "Exit code = 15 (Update is successful. Container power cycle is required for update to be applied.)");
    EXPECT_EQ(exit_code_name(16), "Exit Code = 16 (Update is successful. Container power cycle is required for "
                                  "update to be applied.Soft Dependencies are not met)");
    // Codes that map_exit_code can return, such as 10, still have no name.
    for (int unknown : {7, 8, 10, 13, 17, 21, 200})
        EXPECT_EQ(exit_code_name(unknown), "Unknown return code") << unknown;
}

TEST(SpaceCheck, MarginOfSixMiB)
{
    // With the margin, 10 against 17 passes but 10 against 16 fails, so the second value must be
    // more than six above the first.
    EXPECT_TRUE(space_sufficient(10, 17, true));
    EXPECT_FALSE(space_sufficient(10, 16, true));
    // With the third argument true, an unknown value on either side fails the check. With it
    // false, an unknown first value passes against 0, but an unknown second value still fails.
    EXPECT_FALSE(space_sufficient(std::nullopt, 1000, true));
    EXPECT_FALSE(space_sufficient(10, std::nullopt, true));
    EXPECT_TRUE(space_sufficient(std::nullopt, 0, false));
    EXPECT_FALSE(space_sufficient(0, std::nullopt, false));
}
