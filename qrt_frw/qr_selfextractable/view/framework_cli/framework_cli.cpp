/*
 * Dispatches a parsed command line. launch_start_screen_cli rejects invalid options and
 * combinations, then handle_cmd_args serves the informational commands (help, member list,
 * versions) or hands over to the silent flow or the extraction. When handle_cmd_args returns
 * kValidCommandOptions, the run goes on to the interactive flow. The listing and the version both
 * read from the archive in the running executable through its open descriptor.
 */
#include "qr_selfextractable/view/framework_cli/framework_cli.h"

#include <cstdio>
#include <string>

#include "qr_common_utility/help_text.h"
#include "qr_common_utility/kit_archive.h"
#include "qr_common_utility/own_executable.h"
#include "qr_logger/logger.h"
#include "qr_package_signature/package_check.h"
#include "qr_package_signature/trust_store.h"
#include "qr_result_record/result_record.h"
#include "qr_selfextractable/controller/action_controller/action_controller.h"
#include "qr_selfextractable/model/extract/extract_command.h"
#include "qr_selfextractable/utility/pager.h"
#include "qr_selfextractable/view/framework_cli/interactive_flow.h"
#include "qr_selfextractable/view/silentmode/silentmode.h"
#include "util/printable.h"

namespace
{

// Logs the text, then prints it with a line feed on standard output.
void say(const std::string& text, LogTarget target = LogTarget::Debug)
{
    write_log(text, target);
    std::printf("%s\n", text.c_str());
}

StatusCode list_members(const CommandLineOptions& o, const OwnExecutable& exe)
{
    // An empty path and an unusable handle are separate failures, checked in that order so the log
    // shows which step failed.
    if (exe.path.empty()) {
        write_log("Failed to get current exe path");
        return status::kFailure;
    }
    write_log("Path of this executable is: " + exe.path);
    if (!exe.valid()) {
        write_log("Failed to open " + exe.path + " : err invalid file handle");
        return status::kFailure;
    }
    std::string err;
    auto members = kit_list_members(exe.fd, &err);
    if (!members) {
        write_log("Failed to list files : " + err);
        return status::kFailure;
    }
    std::string out;
    for (const KitMember& m : *members) {
        // A member's name is the package's to choose: one with a line break or
        // an escape sequence must not forge lines or drive the terminal.
        const std::string name = util::printable_text(m.name);
        // With -q, names go only to the log and out stays empty, so nothing is printed on standard
        // output.
        if (o.silent) {
            write_log(name);
        } else {
            out += name;
            out += '\n';
        }
    }
    // The state of the signature after the members: checked again here, so the listing needs no state from start-up.
    const std::string signature =
        "Package signature: " + package_signature::describe(package_signature::check_package_file(
                                    exe.fd, package_signature::kTrustedKeyFolder, o.no_verification));
    if (o.silent)
        write_log(signature);
    else
        out += signature + "\n";
    // One write after the loop, so the listing and the signature line appear together.
    std::fputs(out.c_str(), stdout);
    return status::kSuccess;
}

StatusCode show_version(const CommandLineOptions& o, const OwnExecutable& exe)
{
    if (!exe.valid()) {
        write_log("Failed to get the executable version!");
        return status::kFailure;
    }
    bool found = false;
    std::string err;
    // An empty result with found false and no error text means Version.txt is absent. Any other
    // empty result is a read failure with its reason in err.
    auto notes = kit_read_member(exe.fd, "Version.txt", &found, &err);
    if (!notes) {
        if (!found && err.empty()) {
            write_log("Version File not found inside the KIT");
            std::printf("Version.txt File not found in archive %s\n", exe.path.c_str());
        } else {
            write_log("Failed to get the executable version! " + err);
        }
        return status::kFailure;
    }
    std::string text = std::string("Update Package ") + kFrameworkVersion + " (BLD_" + kFrameworkBuild + ") \n" +
                       "Published by the package vendor. All rights reserved.\n" + *notes;
    if (o.silent) {
        // Written with its length, and inert: the notes may hold NUL bytes and escape sequences.
        const std::string shown = util::printable_lines(text);
        std::fwrite(shown.data(), 1, shown.size(), stdout);
        std::fputc('\n', stdout);
    } else {
        // Without -q the text goes through the pager, which escapes control characters itself.
        show_in_pager(text);
    }
    return status::kSuccess;
}

} // namespace

// Exactly one branch applies, chosen by the first of these options present: -n (query_inventory),
// selective update, install path, otherwise extraction. Extraction is rejected only when any other
// option was seen. For example, -n with -q alone passes the first branch.
bool is_invalid_combination(const CommandLineOptions& o)
{
    bool bad = false;
    if (o.query_inventory) {
        // -n as the help text's notes (5) and (6) say.
        bad = o.list || o.help || o.version || o.selective_update_given || o.force || o.reboot || o.extract_given ||
              o.install_path_given || !o.silent || o.no_verification;
    } else if (o.selective_update_given) {
        bad =
            !o.silent || o.list || o.help || o.version || o.extract_given || o.install_path_given || o.no_verification;
    } else if (o.install_path_given) {
        bad = o.list || o.help || o.version || o.extract_given || !o.silent;
    } else {
        bad = o.extract_given && o.other_option_seen;
    }
    // The two rules after the branches can only add a rejection, never clear one. Examples: -c
    // with force or reboot, or force without -q, are rejected whatever the branch decided.
    if (o.check_only && (o.reboot || o.force))
        bad = true;
    else if (o.force && !o.silent)
        bad = true;
    return bad;
}

// Checks run in a fixed order, and the first that applies ends the call: help, the
// selective-update checks, the inventory check, list, framework version, installer version,
// version, the silent flow, then extraction. Reordering them changes which command wins when
// several are given.
StatusCode handle_cmd_args(const CommandLineOptions& o, const RunHost& host)
{
    write_log("handle_cmd_args() - Begin");
    // The description is read only for the commands that need it: reading it
    // gathers the brand details from the controller, which loads the IPMI
    // modules and can take seconds on a machine without a controller.
    const bool supports_selective_update = (o.selective_update_given || o.query_inventory) &&
                                           parse_package_xml(host.program).description.supportsSelectiveUpdate;
    // Help together with -q is not answered here; the run falls through to the later checks.
    if (o.help && !o.silent) {
        print_help_text();
        return status::kSuccess;
    }
    if (o.selective_update_given) {
        if (!supports_selective_update) {
            say("Selective udpate not supported");
            return status::kFailure;
        }
        if (o.selective_update_list.empty()) {
            say("Empty component list for selective update");
            return status::kFailure;
        }
    }
    // -n needs the same selective-update support, since it is read from the same description.
    if (o.query_inventory && !supports_selective_update) {
        say("Inventory not suppported");
        return status::kFailure;
    }
    if (o.list)
        return list_members(o, host.program);
    if (o.framework_version) {
        std::printf("Update Package version : %s.%s\n", kFrameworkVersion, kFrameworkBuild);
        return status::kSuccess;
    }
    if (o.installer_version) {
        const std::string text = "KIT Installer version : Not Available";
        if (o.silent) {
            write_log(text);
            write_log("Installer version will not be available for other than windows");
        } else {
            std::printf("%s\n", text.c_str());
        }
        return status::kSuccess;
    }
    if (o.version)
        return show_version(o, host.program);
    write_log("handle_cmd_args() - else case");
    // With -q the silent flow runs here, so extraction is reached only without -q.
    if (o.silent)
        return execute_in_silentmode(o, host);
    if (o.extract_given) {
        StatusCode s = run_extract_command(o, host.program);
        write_log("handle_cmd_args() - get_is_extract_path_set return code: " + std::to_string(s));
        return s;
    }
    return status::kValidCommandOptions;
}

StatusCode launch_start_screen_cli(const CommandLineOptions& o, const RunHost& host)
{
    write_log("launch_start_screen_cli() - Begin");
    // For an unrecognised option, the message reaches only the log, and only with -q. A rejected
    // combination always prints its message before the help text.
    if (o.invalid || is_invalid_combination(o)) {
        const char* message = o.invalid ? "Invalid option:" : "Invalid option combination";
        if (o.silent) {
            write_log(message);
            write_log(kHelpText);
        }
        if (!o.invalid)
            std::printf("%s\n", message);
        print_help_text();
        write_log("launch_start_screen_cli() - Invalid command line arguments supplied");
        // The result record marks the run as "invalid" before returning kInvalidCommandLine.
        result_record::set_mode("invalid");
        return status::kInvalidCommandLine;
    }
    StatusCode s = handle_cmd_args(o, host);
    // kValidCommandOptions means no command applied, so the interactive flow takes over.
    if (s == status::kValidCommandOptions) {
        write_log("launch_start_screen_cli() - VALD_CMD_OPTION returned from handle_cmd_args");
        return execute_in_interactivemode(o, host);
    }
    write_log("launch_start_screen_cli() - handle_cmd_args return code: " + std::to_string(s));
    return s;
}
