#pragma once
// The record of one run for consoles and fleet scripts: what ran, on which
// system, which devices, from which version to which, whether it applied and
// whether a reboot is pending. One process-wide record; the steps of a run
// fill it where the facts arise, and the exit sequence writes it out
// (result_writer.h). Every setter is safe from any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qr_common_utility/command_line_options.h"

namespace result_record
{

// Starts the record: arguments after the program name, start time, mode
// (from the options), the program file's name and size, the framework version.
void begin_run(const std::vector<std::string>& args, const CommandLineOptions& options,
               const std::string& framework_version);

// "verify", "help", "version", "framework-version", "installer-version", "list",
// "extract", "query-inventory", "check", "silent", "interactive" or "invalid".
std::string mode_of(const CommandLineOptions& options);
void set_mode(const std::string& mode);

// What the signature check found: status "verified", "unsigned", "invalid" or
// "skipped"; the key number that verified or failed; why it is not verified.
struct Signature {
    std::string status;
    std::string key_number;
    std::string reason;
};
void set_signature(Signature signature);

void set_package_identity(const std::string& release_id, const std::string& vendor_version);

void set_system(const std::string& system_id, const std::string& product_name, const std::string& service_tag,
                const std::string& bios_version);
// Empty arguments keep the values an earlier call recorded.
void set_operating_system(const std::string& vendor, const std::string& major_version, const std::string& architecture);

// Validation verdict: status (0 applicable), message, and the stage that
// decided: "system", "os", "devices" or "dependencies".
void set_applicability(int status, const std::string& message, const std::string& stage);
void set_lockdown(bool enabled);
// "not-installed", "allowed" or "denied".
void set_identity_module(const std::string& verdict);

// How a device is told apart from others that look alike: the PCI identity
// (normalised "0x" plus upper-case hexadecimal, empty when unknown) and the
// instance ("enum" attribute of the inventory and the update result).
struct DeviceIdentity {
    std::string vendor_id, device_id, sub_vendor_id, sub_device_id;
    std::string instance;
};

// A package device matched with an installed one.
struct Device {
    std::string name;
    std::string fqdd;
    std::optional<uint64_t> component_id;
    std::string installed_version;
    std::string package_version;
    // version_compare(installed, package): 1 the package is newer, 0 same, -1 older.
    std::optional<int> comparison;
    DeviceIdentity identity{};
};

// An installed device the run did not consider, with why.
struct LeftOutDevice {
    std::string name;
    std::string fqdd;
    std::optional<uint64_t> component_id;
    std::string reason; // "filtered-by-su" or "not-matched"
};

// Replaces the device lists (the validation step decides them).
void set_devices(std::vector<Device> devices, std::vector<LeftOutDevice> left_out);

// The update result of one device, or of the whole package when the result
// document names no device (no name and no identity: applies to every device).
// Results are matched to devices by identity (component id, PCI identity,
// instance), the name only where no identity tells; results that cannot be
// told apart are kept together, so no device's result ever hides another's.
struct DeviceUpdate {
    std::string device_name;
    bool success = false;
    std::vector<std::string> messages;
    std::optional<uint64_t> component_id{};
    DeviceIdentity identity{};
};
void set_device_updates(std::vector<DeviceUpdate> updates);

// One plugin run.
struct PluginRun {
    std::string command;
    uint32_t outcome = 0;           // 30 ended, 31 timed out and killed, 35 not started
    std::optional<int> wait_status; // waitpid status; nullopt when no child ran
    uint64_t duration_ms = 0;
    uint64_t output_bytes = 0;
    uint64_t error_output_bytes = 0;
    std::optional<uint64_t> time_limit_seconds{}; // the limit the run had
};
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

// Drops everything recorded (tests).
void reset_for_tests();

} // namespace result_record
