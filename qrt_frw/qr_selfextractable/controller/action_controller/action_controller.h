#pragma once
// The steps both update flows share: read the package description, prepare the
// working folder, run the inventory or the update behind the lockdown and
// permission gates, judge the result documents, log the update result and end
// the run (working folder deleted, reboot started when due).
#include <cstdint>
#include <string>
#include <vector>

#include "qr_common_utility/status_code.h"
#include "qr_context_evaluator/inventory/status_message.h"
#include "qr_context_evaluator/package_update_elements/package_context.h"
#include "qr_selfextractable/controller/action_controller/run_host.h"
#include "qr_selfextractable/model/interpreter/installed_version.h"
#include "util/flags.h"

struct InvokerContext;

// Which action execute_action runs; logged as "Inventory" / "Execution".
enum class ContextType : uint8_t { Inventory, Execution };

// One device (or the whole document) of the execution result.
struct UpdateEntry {
    std::string device_name;
    std::string application_name;
    std::vector<StatusMessage> messages;
    bool operator==(const UpdateEntry&) const = default;
};

// What the execution result document says.
struct UpdateOutcome {
    StatusCode update_status = status::kFailure; // 0 applied, 2 applied and reboot needed, 1 otherwise
    bool rollback_due = false;                   // some device (or the document) reported success
    std::vector<UpdateEntry> entries;
};

// Reads package.xml (from the archive of program in release mode, from the
// current folder in debug mode) into a fresh context; an empty description
// when it cannot be read or parsed.
PackageContext parse_package_xml(const OwnExecutable& program);

// Prepares the working folder once per run (the archive of host.program) and
// logs the invocation summary. 0, or 114 when the temporary folder cannot be created.
StatusCode pre_install_check(PackageContext& package, const RunHost& host);

// Runs the inventory (behind the lockdown and identity-module gates, the
// permissions from host) or the update. 185 (lockdown) and 173 (updates
// disabled by the identity module) come back as they are; every other result
// passes through map_exit_code.
StatusCode execute_action(ContextType type, InvokerContext& invoker, PackageContext& package, bool force,
                          const RunHost& host);

// The identity module's update permissions (CollectPMData's bits). A
// controller package needs both the controller and the lifecycle firmware bit.
enum class UpdatePermission : uint32_t {
    Host = 1u,
    BIOS = 2u,
    Controller = 4u,
    LifecycleFirmware = 8u,
};

using UpdatePermissions = util::Flags<UpdatePermission>;

// The identity module's update permissions against the package in the
// working folder: 0, or 173 when the update is not allowed.
StatusCode validate_pm_data(UpdatePermissions permissions);

// Interactive wrapper: prints a dot each second while the action runs; from
// its first call on, Ctrl-C no longer ends the program.
StatusCode execute(ContextType type, InvokerContext& invoker, PackageContext& package, bool force, const RunHost& host);

// Lines a flow prints after a failed inventory: the time limit ended the
// plugin; the plugin's document cannot be read. Empty when that did not happen.
std::string inventory_time_limit_line(const InvokerContext& invoker);
std::string unreadable_inventory_line(const InvokerContext& invoker);

// The end of a run that took the exit over after a termination signal came
// while the update or the rollback tool ran (termination_take_over): records
// the interruption and the steps it skips (the framework rollback when
// rollback_pending, activation rules, a reboot when reboot_possible, a power
// cycle), says so on standard output and in the logs, and returns the status
// of what was done (status, or 13 for a soft-dependency success), which never
// reboots.
StatusCode end_interrupted_run(const PackageContext& package, StatusCode status, bool soft, bool rollback_pending,
                               bool reboot_possible, const RunHost& host);

// Silent wrapper: runs the action to completion without output.
StatusCode execute_silent(ContextType type, InvokerContext& invoker, PackageContext& package, bool force,
                          const RunHost& host);

// Installed versus package versions of the matched devices (get_versions).
VersionResult get_invxml_status(const std::string& working_folder);

// Reads the execution result document of the working folder.
UpdateOutcome get_updatexml_status(const PackageContext& package);

// Logs the update result and writes the update-result section for status.
void log_update_status(bool package_reboot, StatusCode status, const std::vector<UpdateEntry>& entries);

// Ends an update: in release mode 2, 6, 14, 15 and 16 delete the working
// folder, and 6, 14, 15 and 16 also start the host's reboot. Returns code unchanged.
StatusCode cleanup_n_exit(StatusCode code, const RunHost& host);

// Starts the reboot command ("sudo shutdown -r now") without waiting for it;
// failures are logged.
void shutdown(const std::vector<std::string>& reboot_command);
