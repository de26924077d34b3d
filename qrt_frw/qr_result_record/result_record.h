#pragma once
// The record of one run for consoles and fleet scripts (record.h), kept for
// the whole process: the front end's steps and the action controller, which
// hands on what the plugin runs and validation return, fill it, and the exit
// sequence writes it out (result_writer.h). Every setter is safe from any thread.
#include <string>
#include <vector>

#include "qr_common_utility/command_line_options.h"
#include "qr_result_record/record.h"

namespace result_record
{

// Starts a fresh record, dropping whatever an earlier run recorded: arguments
// after the program name, start time, mode (from the options), the program
// file's name and size, the framework version.
void begin_run(const std::vector<std::string>& args, const CommandLineOptions& options,
               const std::string& framework_version);

// "verify", "help", "version", "framework-version", "installer-version", "list",
// "extract", "query-inventory", "check", "silent", "interactive" or "invalid".
std::string mode_of(const CommandLineOptions& options);
void set_mode(const std::string& mode);

void set_signature(Signature signature);

void set_package_identity(const std::string& release_id, const std::string& vendor_version);

void set_system(const run_facts::System& system);
// Empty fields keep the values an earlier call recorded.
void set_operating_system(const run_facts::OperatingSystem& os);

// Validation verdict: status (0 applicable), message, and the stage that
// decided: "system", "os", "devices" or "dependencies".
void set_applicability(int status, const std::string& message, const std::string& stage);
void set_lockdown(bool enabled);
// "not-installed", "allowed" or "denied".
void set_identity_module(const std::string& verdict);

// Replaces the device lists (the validation step decides them).
void set_devices(std::vector<Device> devices, std::vector<LeftOutDevice> left_out);

void set_device_updates(std::vector<DeviceUpdate> updates);

// The plugin runs, as the action controller gets them from the invoker.
void set_inventory_run(PluginRun run);
void set_update_run(PluginRun run);

// Facts of the end of a run; the exit status adds what it implies.
void set_reboot_required();
void set_reboot_requested();
void set_power_cycle_required();
void set_controller_reset_sent();

// A termination signal arrived while a plugin ran: the run recorded what the
// plugin did and then skipped the steps after it (each named once).
void set_interrupted(int signal);
void add_skipped_step(const std::string& step);

// The interactive confirmation was declined: "no" (answered) or "no-answer"
// (standard input ended).
void set_declined(const std::string& how);

// Why the run failed. The first reason stays; the document shows it only
// when the run did not succeed.
void set_error(const std::string& reason);

} // namespace result_record
