// The interactive flow (no -q): release notes in the pager, inventory and
// validation, the device list, the user's confirmation, the update, its
// result and the reboot question. Answers come from standard input; its end
// counts as "no", so a run without a terminal ends by itself.
#include "qr_selfextractable/view/framework_cli/interactive_flow.h"

#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "qr_action_invoker/dependency_check/dependency_check.h"
#include "qr_action_invoker/qr_cmd_execute/invoker_context.h"
#include "qr_cmd_handler/cmd_rollback.h"
#include "qr_common_utility/termination.h"
#include "qr_logger/log_scope.h"
#include "qr_logger/logger.h"
#include "qr_pieconfig_evaluator/pieconfig_reader.h"
#include "qr_result_record/result_record.h"
#include "qr_selfextractable/controller/action_controller/action_controller.h"
#include "qr_selfextractable/controller/action_controller/flow_steps.h"
#include "qr_selfextractable/controller/action_controller/record_facts.h"
#include "qr_selfextractable/utility/pager.h"
#include "qr_selfextractable/view/framework_cli/interactive_steps.h"

namespace
{

// Both no-answer texts are printed so that a run without a terminal shows why it stopped.
constexpr const char* kNoAnswerUpdate =
    "No answer came (end of input); the update was not applied. Use -q for unattended runs.\n";
constexpr const char* kNoAnswerReboot = "No answer came (end of input); the system is not rebooted now.\n";

// The flow is entered through launch_start_screen_cli, so the shared steps log under that name.
constexpr std::string_view kCaller = "launch_start_screen_cli";
constexpr const char* kResultRule = "=========================================================================";

// Written with its length and flushed at once, so a prompt is on screen before read_answer blocks.
void say(std::string_view text)
{
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

void log_end()
{
    write_log("launch_start_screen_cli() - End");
}

// -c without -q: the verdict and the installed versions, nothing is asked.
StatusCode check_only_result(StatusCode verdict, const PackageContext& package, const RunHost& host)
{
    StatusCode result = verdict;
    // A device whose installed version is not older than the package's (version_compare not 1)
    // turns the result into kSameOrOlder, replacing whatever verdict came in.
    for (const InstalledVersion& v : get_invxml_status(package.working_folder).installed) {
        if (version_compare(v.installed_version, v.package_version) != 1)
            result = status::kSameOrOlder;
    }
    log_end();
    write_log("=========================> Verification Result <=========================", LogTarget::MainPackage);
    // Success and kSameOrOlder both count as valid in the verification lines.
    write_log(result == status::kSuccess || result == status::kSameOrOlder
                  ? "Update Package is valid for this system"
                  : "Update Package is not valid for this system",
              LogTarget::MainPackage);
    write_log(kResultRule, LogTarget::MainPackage);
    // The run ends here with the chosen result through cleanup_n_exit.
    return cleanup_n_exit(result, host);
}

// The device list; status 0, or 1 or 5 when the documents do not fit this machine.
StatusCode parse_invxml_and_print(const PackageContext& package)
{
    LogScope scope("parse_invxml_and_print", " - Begin", " -End");
    // The device list is printed even when reading failed; the incompatibility text then follows
    // it.
    VersionResult versions = get_invxml_status(package.working_folder);
    if (versions.status != status::kSuccess)
        write_log("parse_invxml_and_print() - Failed to read inventory File");
    say(installed_versions_text(versions.installed, package.description.rebootRequired));
    scope.end();
    if (versions.status != status::kSuccess) {
        write_log("launch_start_screen_cli() - Unsupported KIT");
        write_log("Unsupported KIT", LogTarget::PackageTagged);
        say("\nThis Update Package is not compatible with your system Configuration\n");
        log_end();
    }
    // The caller returns this status as it is, without cleanup_n_exit.
    return versions.status;
}

// True when the user wants the update.
bool get_exec_confirmation()
{
    write_log("get_exec_confirmation() - Begin");
    say("Continue? Y/N\n");
    // read_answer re-asks on each line that is not a yes or no form, printing "Invalid input.". It
    // returns only with an answer or at the end of input.
    TypedAnswer answer = read_answer(STDIN_FILENO);
    if (answer.yes) {
        say(answer.text + " entered; update was forced by user\n");
        write_log("Update was forced by user", LogTarget::MainPackage);
        write_log("get_exec_confirmation() - User choose to udpate");
        return true;
    }
    // The result record keeps "no-answer" apart from a typed "no", so a script missing -q is
    // visible in the record.
    if (answer.end_of_input) {
        // A script that forgot -q: say so, never let it pass for a success.
        write_log("get_exec_confirmation() - No more input; taken as no");
        say(kNoAnswerUpdate);
        write_log("No answer came (end of input); the update was not applied.", LogTarget::MainPackage);
        result_record::set_declined("no-answer");
    } else {
        say(answer.text + " entered; usr chose not to update\n");
        result_record::set_declined("no");
    }
    write_log("User choose not to udpate", LogTarget::MainPackageTaggedDebug);
    write_log("get_exec_confirmation() - User choose not to update");
    return false;
}

UpdateOutcome parse_updatexml_and_print(const PackageContext& package)
{
    LogScope scope("parse_updatexml_and_print");
    UpdateOutcome outcome = get_updatexml_status(package);
    log_update_status(package.description.rebootRequired, outcome.update_status, outcome.entries);
    write_log("parse_updatexml_and_print() - Update xml size is: " + std::to_string(outcome.entries.size()));
    say(update_entries_text(outcome.entries));
    scope.end();
    write_log("launch_start_screen_cli() - Installion process completed. Update return code: " +
              std::to_string(outcome.update_status));
    return outcome;
}

// The reboot question; true when the user wants the reboot now.
bool get_reboot_confirmation()
{
    LogScope scope("get_reboot_confirmation");
    say("Would you like to reboot your system now?\n\n");
    say("Continue? Y/N\n");
    // As with the update question, only a yes form gives true; the end of input counts as no.
    TypedAnswer answer = read_answer(STDIN_FILENO);
    if (answer.yes) {
        write_log("User choose to reboot", LogTarget::PackageTagged);
        write_log("get_reboot_confirmation() - User choose to reboot");
    } else {
        if (answer.end_of_input) {
            write_log("get_reboot_confirmation() - No more input; taken as no");
            say(kNoAnswerReboot);
        }
        write_log("User choose not to reboot", LogTarget::PackageTagged);
        write_log("get_reboot_confirmation() - User choose not to reboot");
    }
    scope.end();
    say("\nWould you like to reboot your system now?\n");
    return answer.yes;
}

// After the update ran: result, rollback, activation rules, then the reboot
// question, the power cycle or the plain end.
StatusCode finish_update(const PackageContext& package, const InstallerConfiguration& config, bool soft,
                         const RunHost& host)
{
    // The order matters: result, termination check, rollback, termination check again, then
    // activation rules and the final decision.
    UpdateOutcome outcome = parse_updatexml_and_print(package);
    // A termination signal during the update or the rollback tool: nothing after it runs.
    if (termination_taken_over())
        return end_interrupted_run(package, outcome.update_status, soft, outcome.rollback_due, true, host);
    if (outcome.rollback_due)
        framework_rollback(package);
    if (termination_taken_over())
        return end_interrupted_run(package, outcome.update_status, soft, false, true, host);
    const ActivationDemands demands =
        check_activation_rules(package, kCaller, outcome.update_status != status::kFailure);
    UpdateFacts facts{outcome.update_status,
                      soft,
                      demands,
                      config.RebootRequired,
                      package.description.containerPowerCycleRequired,
                      false};
    // interactive_final_status picks both the way the run ends and its status from these facts.
    const FinalStatus decided = interactive_final_status(facts);
    switch (decided.end) {
    case RunEnd::Reboot:
        // When the installer configuration and the activation rules both ask for a reboot, only
        // the configuration is named in the log.
        if (config.RebootRequired)
            write_log("PieConfig reboot specified: Yes", LogTarget::PackageTagged);
        else if (demands.has(ActivationDemand::Reboot))
            write_log("Activation rule reboot required specified: Yes", LogTarget::PackageTagged);
        write_log("launch_start_screen_cli() - Execution success, Reboot required");
        facts.reboot_now = get_reboot_confirmation();
        // The status is decided again with the user's answer in facts.reboot_now.
        return cleanup_n_exit(interactive_final_status(facts).status, host);
    case RunEnd::PowerCycle:
        say("\nTo enable the update the container power cycle operation is required to be applied.\n");
        write_log("launch_start_screen_cli() - Execution success, Container power cycle required");
        write_log("Package.xml Container power cycle required", LogTarget::PackageTagged);
        return cleanup_n_exit(decided.status, host);
    case RunEnd::Applied:
        say("\nThe update completed successfully\n");
        if (soft)
            write_log("launch_start_screen_cli() - Execution success, SoftDependency not matched");
        break;
    case RunEnd::Failed:
        say("\nThe update failed to complete\n");
        break;
    }
    // For Applied and Failed, cleanup_n_exit's return value is dropped and the decided status is
    // returned after the end line.
    cleanup_n_exit(decided.status, host);
    log_end();
    return decided.status;
}

} // namespace

// The steps run in a fixed order: description, release notes, pre-install check, limits,
// inventory, validation, device list, confirmation, installer configuration, payload move, update
// command, execution, finish. Failures up to the device list return early, some through
// cleanup_n_exit and some without it.
StatusCode execute_in_interactivemode(const CommandLineOptions& options, const RunHost& host)
{
    PackageContext package = parse_package_xml(host.program);
    // The pager returns only when the reader leaves it, and this happens before any check runs.
    show_in_pager(release_notes_text(package.description));

    InvokerContext invoker;
    StatusCode prepared = pre_install_check(package, host);
    // This failure returns before any cleanup_n_exit call.
    if (prepared != status::kSuccess) {
        write_log("launch_start_screen_cli() - Installation failed");
        say("Installation Failed\n");
        log_end();
        return prepared;
    }
    // The limits must be in the invoker before the inventory runs, since they carry its time
    // limit.
    apply_command_line_limits(options, invoker);

    say("Collecting inventory...\n");
    write_log("Collecting inventory...", LogTarget::MainPackageTaggedDebug);
    if (execute(ContextType::Inventory, invoker, package, false, host) != status::kSuccess) {
        write_log("launch_start_screen_cli() - Inventory collection failed");
        write_log("Inventory collection failed", LogTarget::PackageTagged);
        // The failure text is followed by the line inventory_time_limit_line gives for this
        // invoker.
        say("\nInventory collection failed\n" + inventory_time_limit_line(invoker));
        log_end();
        return status::kFailure;
    }
    // Not "not compatible": nothing is known about this system's devices.
    if (const std::string line = unreadable_inventory_line(invoker); !line.empty()) {
        say(line);
        log_end();
        return cleanup_n_exit(status::kNotApplicable, host);
    }
    // -c with a pass-through ends right after the inventory with success, so no validation runs.
    // cleanup_n_exit's result is dropped.
    if (options.check_only && options.passthrough_given) {
        write_log("launch_start_screen_cli() - Passthrough command is passed with check option enabled :=" +
                  options.passthrough);
        write_log("Passthrough command is passed with check option enabled :=" + options.passthrough, LogTarget::Main);
        cleanup_n_exit(status::kSuccess, host);
        log_end();
        return status::kSuccess;
    }

    say("Running validation...\n");
    write_log("Running validation...", LogTarget::MainPackageTaggedDebug);
    ValidationResult verdict = validate_and_record(invoker.validation);
    if (verdict.status == status::kSuccess) {
        say("Update Package is valid for this system\n");
        write_log("Update Package is valid for this system", LogTarget::PackageTagged);
    } else {
        write_log("launch_start_screen_cli() - Update Package is not valid for this system");
        // An empty message from validation falls back to the generic incompatibility text.
        if (verdict.message.empty()) {
            say("\nThis Update Package is not compatible with your system configuration.\n\n");
            write_log("This Update Package is not compatible with your system configuration.", LogTarget::MainPackage);
        } else {
            say(verdict.message + "\n");
            write_log(verdict.message, LogTarget::MainPackage);
        }
    }
    // -c stops here for any verdict, before the exit for an invalid verdict below.
    if (options.check_only)
        return check_only_result(verdict.status, package, host);
    // Only success and kSameOrOlder continue; kSameOrOlder makes the update a soft one.
    if (verdict.status != status::kSuccess && verdict.status != status::kSameOrOlder) {
        log_end();
        log_update_result(verdict.status);
        return cleanup_n_exit(verdict.status, host);
    }
    const bool soft = verdict.status == status::kSameOrOlder;

    if (StatusCode listed = parse_invxml_and_print(package); listed != status::kSuccess)
        return listed;
    // Declining returns success; get_exec_confirmation has already put the decline in the result
    // record.
    if (!get_exec_confirmation()) {
        log_end();
        return status::kSuccess;
    }

    std::string error;
    InstallerConfiguration config;
    // When the configuration cannot be read, the run goes on with a default-constructed
    // InstallerConfiguration.
    if (auto read = read_installer_configuration(package.working_folder, &error)) {
        write_log("Parsing PIEConfig.xml Success");
        config = std::move(*read);
    } else {
        write_log("Parsing PIEConfig.xml Failed");
    }
    // A true result from move_payload_dir stops the run with an error in the result record.
    if (move_payload_dir(package, config.CopyRequired)) {
        result_record::set_error("Payload relocation failed");
        log_end();
        return status::kFailure;
    }
    // On failure, prepare_update_command has already called cleanup_n_exit; its status is returned
    // as it is.
    if (StatusCode formed = prepare_update_command(options, invoker, package, kCaller, host);
        formed != status::kSuccess)
        return formed;
    say("Executing update...\n");
    write_log("Executing update...", LogTarget::MainPackageTaggedDebug);
    say("WARNING: DO NOT STOP THIS PROCESS OR INSTALL OTHER PRODUCT WHILE UPDATE IS IN PROGRESS. THESE ACTIONS MAY "
        "CAUSE YOUR SYSTEM TO BECOME UNSTABLE!\n");
    // The user's confirmation counts as forcing the update.
    if (execute(ContextType::Execution, invoker, package, true, host) != status::kSuccess) {
        write_log("launch_start_screen_cli() - Update execution failed");
        write_log("Update execution failed", LogTarget::PackageTagged);
        say("\nThe update failed to complete\n");
        log_end();
        // When a termination signal interrupted the execution, end_interrupted_run ends the run
        // with kFailure instead of this plain return.
        if (termination_taken_over())
            return end_interrupted_run(package, status::kFailure, false, false, false, host);
        return status::kFailure;
    }
    // The result, rollback, activation rules and reboot question are all handled there.
    return finish_update(package, config, soft, host);
}
