// The silent flow (-q): inventory, applicability, versions, update, result,
// activation rules and reboot, without asking anything.
#include "qr_selfextractable/view/silentmode/silentmode.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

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
#include "util/file_io.h"
#include "util/text.h"

namespace
{

// Seventy-three '=' characters, the width of the "Verification Result" header line (25 + 23 + 25),
// closing each result block in the log.
const std::string kRule(73, '=');
constexpr const char* kNotCompatible = "This Update Package is not compatible with your system Configuration";

// Flushes after every text so each message reaches stdout before the next step runs, even when
// stdout is a pipe and fully buffered.
void print(const std::string& text)
{
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
}

// The run's state between the steps.
struct SilentRun {
    // Holds the options, host and log scope by reference, so all three must outlive the run;
    // execute_in_silentmode keeps them in its own frame for the whole flow.
    SilentRun(const CommandLineOptions& o, const RunHost& h, LogScope& s) : options(o), host(h), scope(s) {}

    const CommandLineOptions& options;
    const RunHost& host;
    LogScope& scope;
    InvokerContext invoker;
    PackageContext package;
    InstallerConfiguration config;
    // Set in prepare: true only when -f was given and the configuration does not disable forcing.
    bool force_allowed = false;
    // Filled only when -su was given; selected_devices_found checks every entry against the
    // matched devices.
    std::vector<std::string> fqdd_list;
    ValidationResult validation;
    // Starts as success and is changed only by installed_versions, so a run with no installed
    // versions and no force ends with success.
    StatusCode status = status::kSuccess;
    bool soft = false; // same or older versions: a soft-dependency success

    // "End with": the End line, the end of the update, the status.
    StatusCode end_with(StatusCode s)
    {
        // Used by the validation exits; other exits either call cleanup_n_exit themselves or
        // dismiss the scope first.
        scope.end();
        return cleanup_n_exit(s, host);
    }
};

// Keeps empty pieces: "a,b" gives {"a","b"}, "a," gives {"a",""}, and an empty text gives one
// empty element, never an empty vector.
std::vector<std::string> split(const std::string& text, char separator)
{
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t at = text.find(separator); at != std::string::npos; at = text.find(separator, start)) {
        out.push_back(text.substr(start, at - start));
        start = at + 1;
    }
    out.push_back(text.substr(start));
    return out;
}

// Preparation after the working folder: configuration and the options that
// shape the command contexts. A status ends the run.
std::optional<StatusCode> prepare(SilentRun& run)
{
    const CommandLineOptions& o = run.options;
    std::string err;
    // A failed read is only logged; the run goes on with the configuration it was built with.
    if (std::optional<InstallerConfiguration> config = read_installer_configuration(run.package.working_folder, &err)) {
        write_log("Parsing PIEConfig.xml Success");
        run.config = std::move(*config);
    } else {
        write_log("Parsing PIEConfig.xml Failed with error " + err);
    }
    if (o.selective_update_given) {
        const FeatureConfig& feature = run.config.selective_update;
        // -su is accepted only when the configuration's selective-update feature carries exactly
        // this name; otherwise the run fails before any inventory is collected.
        if (feature.name != "SelectiveUpdate") {
            write_log("Invalid Option(s) /su=", LogTarget::MainPackage);
            print("Invalid Option(s) /su=\n");
            result_record::set_error("Selective update is not offered by this package's configuration");
            return status::kFailure;
        }
        std::string list = o.selective_update_list;
        // The typed commas become the configured separator, and the feature value is put in front:
        // value "X=", separator ";" and list "a,b" give "X=a;b".
        util::replace_all(list, ",", feature.valueSeperator);
        run.invoker.update.selective_update_argument = feature.value + list;
        run.fqdd_list = split(list, ',');
        run.invoker.validation.fqdd_filter = run.fqdd_list;
    }
    // Plain -f is not enough: a DisableForceUpdate feature in the configuration turns forcing off
    // for the rest of the run.
    run.force_allowed = o.force && run.config.disable_force_update.name != "DisableForceUpdate";
    apply_command_line_limits(o, run.invoker);
    if (o.drivers_given) {
        write_log("execute_in_silentmode() - Driver extraction path is set");
        write_log("Executing in silent mode", LogTarget::PackageTagged);
    }
    return std::nullopt;
}

std::optional<StatusCode> inventory(SilentRun& run)
{
    write_log("execute_in_silentmode() - Collecting inventory");
    write_log("Collecting inventory...", LogTarget::MainPackageTaggedDebug);
    print("Collecting inventory...\n");
    // The inventory context gets the raw -f flag; the execution context in update gets
    // force_allowed instead.
    const StatusCode s = execute_silent(ContextType::Inventory, run.invoker, run.package, run.options.force, run.host);
    // Lockdown and host-disabled updates both end as not applicable, but only the lockdown path
    // goes through cleanup_n_exit.
    if (s == status::kLockdown) {
        write_log("execute_in_silentmode() - Update is terminated, as the lockdown mode is enabled");
        write_log("Update is terminated, as the lockdown mode is enabled. Disable the lockdown mode and try the update "
                  "again.",
                  LogTarget::Package);
        print("\nUpdate is terminated, lockdown mode enabled\n");
        return cleanup_n_exit(status::kNotApplicable, run.host);
    }
    if (s == status::kHostUpdatesDisabled) {
        write_log("execute_in_silentmode() - Update is terminated, as the PM module disabled updates from HOST");
        write_log("Update is terminated, PM module disabled updates from HOST", LogTarget::Package);
        print("\nUpdate is terminated, PM module disabled updates from HOST\n");
        return status::kNotApplicable;
    }
    if (s != status::kSuccess) {
        print("\nInventory collection failed\n" + inventory_time_limit_line(run.invoker));
        write_log("execute_in_silentmode() - Inventory collection failed");
        write_log("Inventory collection failed", LogTarget::PackageTagged);
        return cleanup_n_exit(status::kFailure, run.host);
    }
    // A check-only run with a passthrough command stops here with success, before validation or
    // any version comparison.
    if (run.options.check_only && run.options.passthrough_given) {
        write_log("Passthrough command is passed with check option enabled :=" + run.options.passthrough,
                  LogTarget::MainDebug);
        return cleanup_n_exit(status::kSuccess, run.host);
    }
    // Not "not compatible": nothing is known about this system's devices.
    if (const std::string line = unreadable_inventory_line(run.invoker); !line.empty()) {
        print(line);
        write_log("execute_in_silentmode() - End");
        return cleanup_n_exit(status::kNotApplicable, run.host);
    }
    return std::nullopt;
}

StatusCode query_inventory_result(SilentRun& run)
{
    const char* header = "Supported Device Details for Selective Update ......";
    if (run.validation.status == status::kNotApplicable) {
        const char* text = "This Update Package is not compatible with your system configuration.";
        write_log(header, LogTarget::PackageTagged);
        write_log(text, LogTarget::PackageTagged);
        print(std::string(header) + "\n" + text + "\n");
        return run.end_with(status::kNotApplicable);
    }
    // Read from the current directory; on failure errno from the read is put into the log line.
    if (std::optional<std::string> text = util::read_file("validation.xml"))
        write_log(*text, LogTarget::MainPackage);
    else
        write_log(std::string("Failed to read validation.xml ") + std::strerror(errno));
    const std::vector<MatchedDevice>& matched = run.invoker.validation.matched_devices;
    if (matched.empty())
        write_log("Devices not available in inv xml");
    write_log(header, LogTarget::Main);
    std::string out = std::string(header) + "\n";
    // One FQDD per line after the header; with no matched devices only the header is printed, and
    // the run still ends with success.
    for (const MatchedDevice& pair : matched) {
        write_log(pair.inventory_device.FQDD, LogTarget::Main);
        out += pair.inventory_device.FQDD + "\n";
    }
    print(out);
    return run.end_with(status::kSuccess);
}

// The devices named with -su must all be among the matched devices.
bool selected_devices_found(const SilentRun& run)
{
    const std::vector<MatchedDevice>& matched = run.invoker.validation.matched_devices;
    // An empty matched list and an empty -su list both count as not found, so the run then fails
    // with the invalid-FQDD message.
    if (matched.empty()) {
        write_log("Devices not available in inv xml");
        return false;
    }
    if (run.fqdd_list.empty())
        return false;
    for (const std::string& item : run.fqdd_list) {
        bool found = false;
        for (const MatchedDevice& pair : matched)
            found = found || util::ascii_lower(pair.inventory_device.FQDD) == item;
        if (!found) {
            write_log("Couldn't find fqdd_device " + item);
            return false;
        }
        write_log("Found fqdd_device " + item);
    }
    return true;
}

std::optional<StatusCode> validation(SilentRun& run)
{
    write_log("execute_in_silentmode() - Inventory Success, Running validation");
    write_log("Running validation...", LogTarget::MainPackageTagged);
    print("Running validation...\n");
    run.validation = validate_and_record(run.invoker.validation);
    const StatusCode v = run.validation.status;
    const std::string& m = run.validation.message;
    // A query ends the run here, before the -su check, so -su names are not checked when the
    // inventory is queried.
    if (run.options.query_inventory)
        return query_inventory_result(run);
    if (run.options.selective_update_given && !selected_devices_found(run)) {
        const char* text = "Invalid FQDD has been passed in command line parameter. Exiting.";
        write_log(text, LogTarget::MainPackageTagged);
        print(std::string(text) + "\n");
        result_record::set_error(text);
        return run.end_with(status::kFailure);
    }
    // A validation message is printed as is and ends the run only on a non-success status; without
    // a message a failure prints the generic not-compatible line.
    if (!m.empty()) {
        write_log(m, LogTarget::MainPackageTaggedDebug);
        print(m + "\n");
        if (v != status::kSuccess)
            return run.end_with(v);
    } else if (v != status::kSuccess) {
        print(std::string("\n") + kNotCompatible + "\n");
        return run.end_with(v);
    } else {
        print("\nUpdate Package is valid for this system\n");
    }
    return std::nullopt;
}

void log_verification(bool valid)
{
    write_log("=========================> Verification Result <=========================", LogTarget::MainPackage);
    write_log(valid ? "Update Package is valid for this system" : "Update Package is not valid for this system",
              LogTarget::MainPackage);
    write_log(kRule, LogTarget::MainPackage);
}

// Installed against package versions. A status ends the run; nullopt goes on
// to the update.
std::optional<StatusCode> installed_versions(SilentRun& run)
{
    const bool check_only = run.options.check_only;
    // Reads the installed and package versions from the inventory files in the working folder; a
    // failure ends the run with its own status.
    VersionResult r = get_invxml_status(run.package.working_folder);
    if (r.status != status::kSuccess) {
        // The not-compatible line is printed only when validation printed no message of its own,
        // so the user does not see two explanations.
        if (run.validation.message.empty())
            print(std::string("\n") + kNotCompatible + "\n");
        if (!check_only)
            write_log(kNotCompatible, LogTarget::Main);
        else
            log_verification(false);
        write_log(kNotCompatible, LogTarget::PackageTagged);
        run.scope.end();
        return r.status;
    }
    bool update_allowed = false;
    for (const InstalledVersion& v : r.installed) {
        // The first device with a newer package allows the update; an older-or-same device either
        // allows it under force or marks a soft result and moves on. Example: devices {same,
        // newer} without force leave status kSameOrOlder and soft true, yet the update goes ahead.
        if (version_compare(v.installed_version, v.package_version) == 1) {
            write_log("Update Package has greater version");
            update_allowed = true;
            break;
        }
        write_log("Update Package has older or same version");
        if (run.force_allowed) {
            run.status = status::kSuccess;
            run.soft = false;
            update_allowed = true;
            break;
        }
        run.status = status::kSameOrOlder;
        run.soft = true;
    }
    // Ends the run without updating when no device allowed it, outside check-only mode, unless
    // force is on with an empty device list.
    if (!update_allowed && !check_only && !(run.force_allowed && r.installed.empty())) {
        // The advice line is printed only without force: it says either that forcing is disabled
        // by the configuration or that -f may be used.
        if (!run.force_allowed) {
            const char* text = run.config.disable_force_update.name == "DisableForceUpdate"
                                   ? "The Version of the Update Package is the Same as the currently installed "
                                     "version and Force Option is Not Allowed for this package, so KIT cannot apply "
                                     "this update."
                                   : "Update can be forced by using the -f command-line option in silent mode.";
            write_log(text, LogTarget::Main);
            print(std::string(text) + "\n");
        }
        write_log("=========================> Update Result <=========================", LogTarget::MainPackage);
        write_log("Update was not applied", LogTarget::MainPackage);
        write_log(kRule, LogTarget::MainPackage);
        // The scope is dismissed rather than ended here, and the End line is written by hand with
        // the numeric status.
        run.scope.dismiss();
        write_log("execute_in_silentmode() - End " + std::to_string(run.status));
        return cleanup_n_exit(run.status, run.host);
    }
    if (check_only) {
        run.scope.end();
        // Check-only counts the package as valid when it is newer or only same-or-older; the run
        // returns its status without updating.
        log_verification(run.status == status::kSuccess || run.status == status::kSameOrOlder);
        return run.status;
    }
    if (update_allowed && run.force_allowed)
        write_log("Update was forced by user", LogTarget::Main);
    return std::nullopt;
}

std::optional<StatusCode> update(SilentRun& run)
{
    const CommandLineOptions& o = run.options;
    // A true result from the payload move is taken as failure and ends the run before the update
    // command is formed.
    if (move_payload_dir(run.package, run.config.CopyRequired)) {
        result_record::set_error("Payload relocation failed");
        run.scope.end();
        return status::kFailure;
    }
    const StatusCode formed = prepare_update_command(o, run.invoker, run.package, "execute_in_silentmode", run.host);
    if (formed != status::kSuccess) {
        run.scope.dismiss(); // logged with the failure
        return formed;
    }
    write_log("execute_in_silentmode() - Validation Success. Executing update");
    write_log("Executing update...", LogTarget::MainPackageTagged);
    print("Executing update...\nWARNING: DO NOT STOP THIS PROCESS OR INSTALL OTHER PRODUCT WHILE UPDATE IS IN "
          "PROGRESS. THESE ACTIONS MAY CAUSE YOUR SYSTEM TO BECOME UNSTABLE!\n");
    if (execute_silent(ContextType::Execution, run.invoker, run.package, run.force_allowed, run.host) !=
        status::kSuccess) {
        write_log("execute_in_silentmode() - Update execution failed");
        write_log("Update execution failed", LogTarget::MainPackage);
        print("\nUpdate execution failed\n");
        // When a termination signal has taken over, the interrupted-run ending replaces the plain
        // failure return.
        if (termination_taken_over())
            return end_interrupted_run(run.package, status::kFailure, false, false, false, run.host);
        return status::kFailure;
    }
    print("Execution completed successfully.\n");
    return std::nullopt;
}

StatusCode result(SilentRun& run)
{
    const PackageDescription& description = run.package.description;
    UpdateOutcome outcome = get_updatexml_status(run.package);
    log_update_status(description.rebootRequired, outcome.update_status, outcome.entries);
    const StatusCode status = outcome.update_status;
    // A termination signal during the update or the rollback tool: nothing after it runs.
    const bool reboot_possible = run.options.reboot;
    // Checked twice: before the rollback the pending rollback is passed on; after it, false is
    // passed because the rollback has already run.
    if (termination_taken_over())
        return end_interrupted_run(run.package, status, run.soft, outcome.rollback_due, reboot_possible, run.host);
    if (outcome.rollback_due)
        framework_rollback(run.package);
    if (termination_taken_over())
        return end_interrupted_run(run.package, status, run.soft, false, reboot_possible, run.host);
    // The activation rules are told whether the update did not fail, so their demands can depend
    // on the outcome.
    const ActivationDemands demands =
        check_activation_rules(run.package, "execute_in_silentmode", status != status::kFailure);
    // The final status and ending combine the update status, the soft flag, the activation
    // demands, the configuration's reboot flag, the package's power-cycle flag and -r.
    const FinalStatus decided = silent_final_status({status, run.soft, demands, run.config.RebootRequired,
                                                     description.containerPowerCycleRequired, run.options.reboot});
    switch (decided.end) {
    case RunEnd::Failed:
        write_log("execute_in_silentmode() - Installion process completed. Update return code: " +
                  std::to_string(decided.status));
        write_log("Update process completed", LogTarget::PackageTagged);
        break;
    case RunEnd::Reboot:
        write_log("execute_in_silentmode() - Reboot Required");
        write_log(run.config.RebootRequired ? "PieConfig reboot specified: Yes" : "PieConfig reboot specified: No",
                  LogTarget::PackageTagged);
        break;
    case RunEnd::PowerCycle:
        write_log("execute_in_silentmode() - Execution success, Container power cycle required");
        write_log("Execution success, Container power cycle required", LogTarget::PackageTagged);
        break;
    case RunEnd::Applied:
        // A soft result means some device had the same or an older version; the success is logged
        // with that note.
        if (run.soft) {
            write_log("execute_in_silentmode() - Execution success, SoftDependency not matched");
            write_log("Execution success, SoftDependency not matched", LogTarget::PackageTagged);
        }
        write_log("execute_in_silentmode() - Installion process completed. Update return code: " +
                  std::to_string(decided.status));
        write_log("Update process completed", LogTarget::PackageTagged);
        break;
    }
    return cleanup_n_exit(decided.status, run.host);
}

} // namespace

StatusCode execute_in_silentmode(const CommandLineOptions& options, const RunHost& host)
{
    LogScope scope("execute_in_silentmode");
    SilentRun run(options, host, scope);
    run.package = parse_package_xml(host.program);
    // A failed pre-install check returns failure at once, before the configuration is read or
    // anything is printed.
    if (pre_install_check(run.package, host) != status::kSuccess) {
        write_log("execute_in_silentmode() - Preinstall check failed.");
        return status::kFailure;
    }
    // The steps run in this order and share run; the first step that returns a status ends the
    // flow with it, and only when all five return nullopt is the result evaluated.
    for (auto step : {prepare, inventory, validation, installed_versions, update})
        if (std::optional<StatusCode> end = step(run))
            return *end;
    return result(run);
}
