/*
 * Holds the command-line usage text as one raw string literal and prints it on standard output.
 * The printed characters are exactly those between the delimiters, plus one trailing newline, so
 * scripts that match on this text see the same bytes every run.
 */
#include "qr_common_utility/help_text.h"

#include <cstdio>

// 1694 bytes; the print adds one more newline.
const char kHelpText[] = R"HELP(
Command-line options for the Update Package

Usage: <package name> [options...]

Options:

-h,--help     : Display command-line usage help
-c            : Determine if the update can be applied to the system (1)
-f            : Force a downgrade to an older version. (1)(2)
-q            : Execute the update package silently without user intervention
-n            : Execute the update package without security verification
-r            : Reboot if necessary after the update (2)
-v,--version  : Display version information
--list        : Display contents of package (3)
--installpath=<path>    : Install the update package in the specified path only if options (2) and (8)  are supported.
--extract <path> : Extract files to specified path (3)(4)
-qi, --queryinventory   : Inventory if selective update is supported. (2) (5)
-su=<device list> or --selectiveupdate=<device list>    :  give the list of devices to update.(2) (6) (7)
--bmcpath=<value>       : Chooses Inventory/Update path (value specified will be : ipmi - use KCS path or usbnic - use OS-BMC passthrough)
--invtimeout=<time in seconds>   : Resets the default value—lower inventory timeout—in the KIT.
--updtimeout=<time in seconds>   : Resets the default value—lower update timeout—in the KIT.

(1) Can NOT use -f with the -c option
(2) Only takes effect if used with -q
(3) Can be used only before extracting the package
(4) Can NOT use --extract with any other option
(5) Can use only with -q option. Can NOT be used with -f, -c, -h, -n, -r, -v, --list, --extract, -su
(6) Can NOT be used with -c, -h, -n, -v, --list, --extract, -qi
(7) Device list should not contain any space.
(8) Only Application KIT supports.
)HELP";

// The raw literal keeps the newline that follows its opening delimiter, so the printed text starts
// with an empty line.
void print_help_text()
{
    // fputs writes the string up to its terminating zero and adds no newline of its own.
    std::fputs(kHelpText, stdout);
    // The literal already ends in a newline, so this one leaves an empty line after the last
    // footnote.
    std::fputc('\n', stdout);
}
