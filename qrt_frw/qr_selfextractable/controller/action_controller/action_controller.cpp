// The action controller's steps around the plugin runs: working folder,
// identity-module permissions, result documents, update result, end of run.
#include "qr_selfextractable/controller/action_controller/action_controller.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "qr_action_invoker/qr_cmd_execute/plugin_runs.h"
#include "qr_common_utility/release_mode.h"
#include "qr_context_evaluator/package_update_elements/package_reader.h"
#include "qr_context_evaluator/update/execution_reader.h"
#include "qr_logger/log_scope.h"
#include "qr_logger/logger.h"
#include "qr_platform.h"
#include "qr_result_record/result_record.h"
#include "qr_selfextractable/model/extract/working_folder.h"
#include "qr_selfextractable/model/singleinstance/instance_lock.h"
#include "qr_selfextractable/utility/exit_code.h"
#include "util/child_process.h"
#include "util/printable.h"

namespace
{

// Wraps the text in double quotes as it stands.
std::string quoted(const std::string& text)
{
    return "\"" + text + "\"";
}

// "/packagename="{exe}" /supportlog_dir="{support}" /currentpath="{start}"".
std::string invocation_arguments()
{
    return "/packagename=" + quoted(logger_exe_file_name()) + " /supportlog_dir=" + quoted(logger_support_folder()) +
           " /currentpath=" + quoted(logger_start_directory());
}

// If getcwd fails, for example because the path is longer than PATH_MAX, the result is empty, and
// pre_install_check then leaves a relative folder path as it is.
std::string current_directory()
{
    char buffer[PATH_MAX];
    return ::getcwd(buffer, sizeof buffer) ? buffer : "";
}

// Uses UpdateEntry's equality to skip an entry already present; entries keep the order they were
// first added.
void add_entry(UpdateOutcome& outcome, UpdateEntry entry)
{
    if (std::find(outcome.entries.begin(), outcome.entries.end(), entry) == outcome.entries.end())
        outcome.entries.push_back(std::move(entry));
}

// The result document keeps PCI identities as written, the inventory reader
// normalises them ("0x" and at least two upper-case hexadecimal digits).
// Text that is no hexadecimal number stays as written and so matches nothing.
std::string pci_identity(const std::string& text)
{
    // Worked cases: "0x1a" becomes "0x1A", "8086" becomes "0x8086", and "0x5" becomes "0x05". A
    // bare "0x" keeps its prefix, fails the digit check and is returned as written.
    std::string_view digits(text);
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X'))
        digits.remove_prefix(2);
    // At most 16 digits, so stoull cannot overflow 64 bits and the 24-byte buffer holds "0x", 16
    // digits and the terminator.
    if (digits.empty() || digits.size() > 16 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
        return text;
    char buffer[24];
    std::snprintf(buffer, sizeof buffer, "0x%02llX", std::stoull(std::string(digits), nullptr, 16));
    return buffer;
}

// The result per device for the run record; a document without devices
// stands for every device of the package.
void record_device_updates(const ExecutionDocument& document, const UpdateOutcome& outcome)
{
    // Builds one DeviceUpdate per device of the document. A componentID of 0 is recorded as
    // absent, and every PCI field goes through pci_identity.
    std::vector<result_record::DeviceUpdate> updates;
    auto texts = [](const std::vector<StatusMessage>& messages) {
        std::vector<std::string> out;
        for (const StatusMessage& m : messages)
            out.push_back(m.text);
        return out;
    };
    auto id = pci_identity;
    for (const ExecutionDevice& device : document.devices)
        updates.push_back(
            {device.display,
             device.result,
             texts(device.status_messages),
             device.componentID == 0 ? std::nullopt : std::optional<uint64_t>(device.componentID),
             {id(device.vendorID), id(device.deviceID), id(device.subVendorID), id(device.subDeviceID), device.enum_}});
    // Without devices, the document's own result and messages become a single entry with no name
    // and no identity.
    if (document.devices.empty())
        updates.push_back({"", document.result, texts(document.status_messages), std::nullopt, {}});
    result_record::set_device_updates(std::move(updates));
    // set_error keeps an earlier reason, so a failure recorded before, such as an unreadable
    // document, takes precedence over this one.
    if (outcome.update_status == status::kFailure)
        result_record::set_error("The update result reports failure");
}

// Always deletes the temporary folder first. Only the rebooting and power-cycle codes then run the
// reboot command; kRebootRequired cleans up without restarting.
void cleanup_n_exit_utility(StatusCode code, const RunHost& host)
{
    LogScope scope("cleanup_n_exit_utility");
    delete_tmp_folder(logger_temp_folder_path());
    if (code == status::kRebooting || code == status::kRebootingSoftDependency || code == status::kPowerCycle ||
        code == status::kPowerCycleSoftDependency) {
        write_log("cleanup_n_exit_utility() - EXIT_REBOOT is required");
        shutdown(host.reboot_command);
    }
}

} // namespace

// Does nothing when the package is already prepared. In release mode, a failure to make the
// working folder prints the reason on standard error, records it as the run's error and returns
// kTempFolderFailed. In the other mode, prepare's status is ignored and prepared follows
// folder.ready.
StatusCode pre_install_check(PackageContext& package, const RunHost& host)
{
    LogScope scope("pre_install_check");
    if (package.prepared) {
        write_log("pre_install_check() - Kit already extracted");
        return status::kSuccess;
    }
    WorkingFolder folder;
    if (is_release_mode()) {
        write_log("pre_install_check() - In release mode");
        // Taken before prepare_working_folder, which may change the current directory, so a
        // relative folder can be made absolute against where the run started.
        const std::string before = current_directory();
        // The callback marks the package prepared and logs the invocation; when it runs is up to
        // prepare_working_folder.
        StatusCode s = prepare_working_folder(host.program, &folder, [&package] {
            package.prepared = true;
            write_log("Invoking " + invocation_arguments());
        });
        if (s != status::kSuccess) {
            // The reason (a noexec mount, a base other users control) is what the administrator can act on.
            if (!folder.problem.empty())
                std::fprintf(stderr, "%s\n", folder.problem.c_str());
            result_record::set_error(folder.problem.empty() ? "The temporary working folder cannot be created"
                                                            : folder.problem);
            return status::kTempFolderFailed;
        }
        // A folder made relative to the current directory (TMPDIR not usable)
        // must still be found after the run has changed into it.
        if (!folder.path.empty() && folder.path.front() != '/' && !before.empty()) {
            folder.path = before + "/" + folder.path;
            // The logger's copy is updated too, so delete_tmp_folder in cleanup_n_exit_utility
            // removes the absolute path and not one relative to a later directory.
            logger_set_temp_folder_path(folder.path);
        }
        package.working_folder = folder.path;
        // The next start removes it should this run die before its clean-up.
        record_run_working_folder(working_folder_footprint(folder.path));
    } else {
        prepare_working_folder(host.program, &folder);
        package.working_folder = folder.path;
        package.prepared = folder.ready;
        write_log("pre_install_check() - validate pm data");
    }
    write_log("Release ID: " + package.description.releaseID, LogTarget::MainPackageTagged);
    write_log("Command Line: " + invocation_arguments());
    write_log("User: " + effective_user_name(), LogTarget::MainPackageTagged);
    write_log("Package Source : " + package.source);
    return status::kSuccess;
}

// A missing Host permission refuses at once. If "./package.xml" cannot be read from the current
// directory, the check succeeds, and the scope is dismissed in favour of its own end line.
StatusCode validate_pm_data(UpdatePermissions permissions)
{
    LogScope scope("validate_pm_data", " - Begin", " - end ");
    write_log("pm_data = " + std::to_string(permissions.bits));
    if (!permissions.has(UpdatePermission::Host)) {
        write_log("updates are not allowed!!!");
        return status::kHostUpdatesDisabled;
    }
    std::string err;
    std::optional<PackageDescription> package = read_package_file("./package.xml", &err);
    if (!package) {
        scope.dismiss();
        write_log("validate_pm_data() - end");
        return status::kSuccess;
    }
    // Every check runs and logs, and any denial gives kHostUpdatesDisabled. A package in the
    // "Halvar with Rezantor" category needs both the Controller and the LifecycleFirmware
    // permission.
    StatusCode result = status::kSuccess;
    if (!permissions.has(UpdatePermission::BIOS) && package->ComponentType.value == "BIOS") {
        write_log("Found BIOS update package.. Update not allowed!!!");
        result = status::kHostUpdatesDisabled;
    }
    const bool controller_package = package->Category.value == "Halvar with Rezantor";
    if (!permissions.has(UpdatePermission::Controller) && controller_package) {
        write_log("Found Halvar update package.. Update not allowed!!!");
        result = status::kHostUpdatesDisabled;
    }
    if (!permissions.has(UpdatePermission::LifecycleFirmware) && controller_package) {
        write_log("Found RZ update package.. Update not allowed!!!");
        result = status::kHostUpdatesDisabled;
    }
    return result;
}

VersionResult get_invxml_status(const std::string& working_folder)
{
    LogScope scope("get_invxml_status");
    return get_versions(working_folder);
}

// The path is the working folder plus the package's own update document name, or the default name
// when none is given.
UpdateOutcome get_updatexml_status(const PackageContext& package)
{
    LogScope scope("get_updatexml_status");
    UpdateOutcome outcome;
    const std::string path = package.working_folder + "/" +
                             (package.update_document.empty() ? get_execxml_filename() : package.update_document);
    write_log("get_updatexml_status() - Update xml path is: " + path);
    std::string err;
    std::optional<ExecutionDocument> document;
    // A file that is too large is not read, and it is then reported exactly as an unreadable
    // document.
    if (!too_large_for_document(path))
        document = read_execution_document(path, &err);
    // Returns the default outcome with no entries and records why; nothing is recorded per device.
    if (!document) {
        result_record::set_error("The update result document cannot be read");
        return outcome;
    }
    if (!document->complete) {
        // A result cut short (a full disk, a plugin that died writing it) may
        // say "true" before the part that would have said otherwise.
        write_log("get_updatexml_status() - The update result document " + path +
                  " is cut short or not well-formed; the update counts as failed");
        result_record::set_error("The update result document is cut short or not well-formed");
        return outcome;
    }
    const bool package_reboot = package.description.rebootRequired;
    if (!document->devices.empty()) {
        write_log("get_updatexml_status() - Device size is " + std::to_string(document->devices.size()) +
                  ", popluating the Update vector using device struct");
        for (const ExecutionDevice& device : document->devices) {
            add_entry(outcome, {device.display, device.application.display, device.status_messages});
            // Any successful device sets rollback_due. A reboot is required if either the package
            // or the document asks for one.
            if (device.result) {
                outcome.rollback_due = true;
                outcome.update_status =
                    package_reboot || document->reboot_required ? status::kRebootRequired : status::kSuccess;
            } else {
                outcome.update_status = status::kFailure;
            }
        }
        record_device_updates(*document, outcome);
        return outcome;
    }
    write_log("get_updatexml_status() - Device size is 0, popluating the Update vector using SPStatus struct");
    // The document as a whole stands for the package.
    add_entry(outcome, {package.description.name_text, package.description.name_text, document->status_messages});
    if (document->result) {
        outcome.rollback_due = true;
        write_log(package_reboot ? "Package.xml reboot specified: Yes" : "Package.xml reboot specified: No",
                  LogTarget::PackageTagged);
        outcome.update_status = package_reboot ? status::kRebootRequired : status::kSuccess;
    } else {
        outcome.update_status = status::kFailure;
    }
    record_device_updates(*document, outcome);
    return outcome;
}

// Logs the reboot lines, then each entry with its text made printable. It ends with the exit code
// mapped from the status and narrowed to one byte.
void log_update_status(bool package_reboot, StatusCode status, const std::vector<UpdateEntry>& entries)
{
    LogScope scope("log_update_status", " - Start");
    if (status == status::kRebootRequired) {
        write_log("The system should be restarted for the update to take effect.", LogTarget::Main);
        write_log(package_reboot ? "Package.xml reboot specified: Yes" : "SVMExecution reboot specified: Yes",
                  LogTarget::PackageTagged);
    } else {
        write_log("Package.xml reboot specified: No", LogTarget::PackageTagged);
        write_log("SVMExecution reboot specified: No", LogTarget::PackageTagged);
    }
    for (const UpdateEntry& entry : entries) {
        write_log("Device name : " + util::printable_text(entry.device_name), LogTarget::MainPackageTagged);
        write_log("Application name " + util::printable_text(entry.application_name), LogTarget::MainPackageTagged);
        for (const StatusMessage& message : entry.messages)
            write_log(util::printable_text(message.text), LogTarget::MainPackage);
    }
    log_update_result(static_cast<uint8_t>(map_exit_code(status)));
}

// Outside release mode, returns the code with nothing removed. In release mode, only the reboot
// and power-cycle codes reach cleanup_n_exit_utility; the others only log. The code is returned
// unchanged either way.
StatusCode cleanup_n_exit(StatusCode code, const RunHost& host)
{
    LogScope scope("cleanup_n_exit");
    if (!is_release_mode()) {
        write_log("cleanup_n_exit() - In debug mode, nothing to clean");
        return code;
    }
    write_log("cleanup_n_exit() - In release mode");
    switch (code) {
    case status::kRebootRequired:
    case status::kRebooting:
    case status::kRebootingSoftDependency:
    case status::kPowerCycle:
    case status::kPowerCycleSoftDependency: {
        write_log("cleanup_n_exit() - Exit code = " + std::to_string(code));
        const std::string start = logger_start_directory();
        // Changes back to the start directory before the working folder is deleted. A failed chdir
        // is only logged, and the clean-up goes on.
        if (!start.empty() && ::chdir(start.c_str()) != 0)
            write_log("cleanup_n_exit() - failed to change to the start directory: " +
                      std::string(std::strerror(errno)));
        cleanup_n_exit_utility(code, host);
        break;
    }
    default:
        write_log("cleanup_n_exit() - Else case. Exit code = " + std::to_string(code));
        break;
    }
    return code;
}

// Starts the reboot command, searched on PATH, with standard output and error inherited. The child
// is detached, not waited for.
void shutdown(const std::vector<std::string>& reboot_command)
{
    LogScope scope("shutdown");
    util::ChildOptions options;
    options.argv = reboot_command;
    options.search_path = true;
    options.out = util::ChildStream::inherit();
    options.err = util::ChildStream::inherit();
    util::ChildProcess child = util::start_child(options);
    if (!child.started()) {
        // For a child that never started, wait() reports why the start failed; the reboot is then
        // not recorded as requested.
        write_log("Restart Failed, error : " + std::string(std::strerror(child.wait().start_error)));
        return;
    }
    child.detach();
    write_log("shutdown() - Shutdown will begin in 120 seconds");
    // Recorded only after the command has started.
    result_record::set_reboot_requested();
}
