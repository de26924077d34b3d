/*
 * Runs mkpackage's author subcommands. `check` parses its arguments into a PackageCheckRequest,
 * passes it to check_package, prints each problem's line, and exits 1 only if has_errors finds an
 * error. `try` replaces the current process, through execv, with the lab script QR_TRY_SCRIPT. It
 * passes `--build` with the directory two levels above this program's own file, followed by the
 * caller's arguments unchanged.
 */
#include "mkpackage/author_commands.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "mkpackage/package_checks.h"

namespace
{

// Printed to stdout with exit 0 for -h/--help, and to stderr with exit 2 for any argument that
// cannot be used.
const char kCheckUsage[] = "usage: mkpackage check FOLDER [--inventory FILE] [--execution FILE]\n"
                           "  Checks a package folder the way the framework reads it; one line per problem\n"
                           "  (\"FILE: FIELD: what is wrong\", warnings marked \"warning: \"). Exit status 0\n"
                           "  when the package would run.\n"
                           "  --inventory, --execution  example documents of the plugin, checked as well\n";

} // namespace

const char kAuthorUsage[] =
    "usage: mkpackage check FOLDER [--inventory FILE] [--execution FILE]\n"
    "       mkpackage try PACKAGE|FOLDER [--system ID] [--installed VERSION] [--controller none|unlocked|locked]\n"
    "                     [-- OPTIONS]\n"
    "  check: the problems of a package folder, one a line; try: runs the package on a simulated server.\n";

int run_check_command(int argc, char** argv)
{
    PackageCheckRequest request;
    // argv[0] is the subcommand itself, so parsing starts at 1.
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // The option takes the next argument only if one exists. A trailing "--inventory" falls
        // through to the usage error, because it starts with '-'. A repeated option keeps the last
        // value.
        if ((a == "--inventory" || a == "--execution") && i + 1 < argc) {
            (a == "--inventory" ? request.inventory_example : request.execution_example) = argv[++i];
        } else if (a == "-h" || a == "--help") {
            std::fputs(kCheckUsage, stdout);
            return 0;
        } else if (!a.empty() && a[0] != '-' && request.folder.empty()) {
            request.folder = a;
        } else {
            std::fputs(kCheckUsage, stderr);
            return 2;
        }
    }
    if (request.folder.empty()) {
        std::fputs(kCheckUsage, stderr);
        return 2;
    }
    // Trailing slashes are stripped but a lone "/" is kept, so "pkg//" becomes "pkg".
    while (request.folder.size() > 1 && request.folder.back() == '/')
        request.folder.pop_back();
    const auto problems = check_package(request);
    for (const auto& p : problems)
        std::printf("%s\n", p.line().c_str());
    // Warnings alone leave the exit status 0.
    return has_errors(problems) ? 1 : 0;
}

int run_try_command(int argc, char** argv)
{
    // The lab needs the test build of the framework and the simulated
    // controller, which lie beside this program.
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) {
        std::fprintf(stderr, "mkpackage: cannot find its own program file\n");
        return 1;
    }
    // For example, a program at /x/build/bin/mkpackage gives /x/build.
    const std::string build = self.parent_path().parent_path().string();
    std::vector<char*> args;
    // execv needs mutable char* that stay valid until the call, so the strings are locals whose
    // data() is pushed.
    std::string script = QR_TRY_SCRIPT;
    args.push_back(script.data());
    std::string build_option = "--build", build_value = build;
    args.push_back(build_option.data());
    args.push_back(build_value.data());
    for (int i = 1; i < argc; ++i)
        args.push_back(argv[i]);
    // execv requires the argument list to end with a null pointer.
    args.push_back(nullptr);
    ::execv(script.c_str(), args.data());
    // Reached only when execv fails; perror reports its errno.
    std::perror(("mkpackage: cannot start " + script).c_str());
    return 1;
}
