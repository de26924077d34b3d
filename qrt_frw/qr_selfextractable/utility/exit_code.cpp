/*
 * Turns internal status codes into process exit codes through a lookup table built on first use,
 * and gives each exit code the text written to the package log. Statuses with no table entry pass
 * through unchanged.
 */
#include "qr_selfextractable/utility/exit_code.h"

#include <map>
#include <utility>

namespace
{

const std::map<int, int>& exit_table()
{
    // Inserted in this order; a later pair replaces an earlier one.
    static const std::map<int, int> table = [] {
        // Some keys repeat, and the later pair wins. Status 173 first maps to 1, then to 5, so it
        // ends at 5. Status 12 first maps to 1, then to 12.
        static constexpr std::pair<int, int> kPairs[] = {
            {1, 1}, {176, 1}, {0, 0},    {2, 2},   {118, 1},  {7, 0},   {4, 4},   {6, 6},
            {3, 3}, {185, 5}, {106, 11}, {142, 1}, {111, 11}, {115, 1}, {9, 1},   {173, 1},
            {5, 5}, {12, 1},  {114, 1},  {116, 1}, {119, 1},  {173, 5}, {13, 3},  {11, 1},
            {8, 9}, {15, 15}, {89, 19},  {90, 20}, {14, 14},  {88, 18}, {16, 16}, {12, 12},
        };
        std::map<int, int> t;
        for (const auto& [k, v] : kPairs)
            t[k] = v;
        return t;
    }();
    return table;
}

} // namespace

int map_exit_code(StatusCode status)
{
    auto it = exit_table().find(status);
    if (it == exit_table().end())
        return status;
    // A status that maps to 0 gives 0 only when the status itself is 0. For example, 7 maps to 0,
    // but map_exit_code(7) returns 1.
    if (it->second != 0)
        return it->second;
    return status == 0 ? 0 : 1;
}

std::string exit_code_name(int exit_code)
{
    // Codes with no case, such as 7 or 13, give "Unknown return code".
    switch (exit_code) {
    case 0:
        return "Exit code = 0 (Success)";
    case 1:
        return "Exit Code = 1 (Failure)";
    case 2:
        return "Exit Code = 2 (Reboot required)";
    case 3:
        return "Exit Code = 3 (Soft dependency error)";
    case 4:
        return "Exit Code = 4 (Hard dependency error)";
    case 5:
        return "Exit Code = 5 (Qualification error)";
    case 6:
        return "Exit Code = 6 (Rebooting System)";
    case 9:
        return "Exit Code = 9 (Update not supported)";
    case 11:
        return "Exit Code = 11 (You do not have administrator privileges. This package can only run by the "
               "administrator or equivalent users)";
    case 12:
        return "Exit Code = 12";
    case 14:
        return "Exit Code = 14 (Update is successful. Reboot is required. Soft Dependencies are not met)";
    case 15:
        return "Exit code = 15 (Update is successful. Container power cycle is required for update to be applied.)";
    case 16:
        return "Exit Code = 16 (Update is successful. Container power cycle is required for update to be "
               "applied.Soft Dependencies are not met)";
    case 18:
        return "Exit Code = 18 (Update is successful. Virtual ac requested)";
    case 19:
        return "Exit Code = 19 (Update is successful. Virtual ac required)";
    case 20:
        return "Exit Code = 20 (Update is successful. Post script failed)";
    default:
        return "Unknown return code";
    }
}
