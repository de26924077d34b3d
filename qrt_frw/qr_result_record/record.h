#pragma once
// The record of one run as plain values: what ran, on which system, which
// devices, from which version to which, whether it applied and whether a
// reboot is pending. result_record.h keeps the run's record; record_json.h
// turns one into the document.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "qr_common_utility/run_facts.h"

namespace result_record
{

// What the signature check found: status "verified", "unsigned", "invalid" or
// "skipped"; the key number that verified or failed; why it is not verified.
struct Signature {
    std::string status;
    std::string key_number;
    std::string reason;
};

using PluginRun = run_facts::PluginRun;
using DeviceIdentity = run_facts::DeviceIdentity;
using Device = run_facts::Device;
using LeftOutDevice = run_facts::LeftOutDevice;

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

struct Record {
    std::vector<std::string> argv;
    std::string mode; // empty: "unknown"
    bool silent = false;
    std::optional<std::chrono::system_clock::time_point> start;

    std::string file_name;
    std::optional<uint64_t> file_size;
    std::string release_id;
    std::string vendor_version;
    std::string framework_version;
    std::optional<Signature> signature;

    run_facts::System system;
    std::optional<run_facts::OperatingSystem> operating_system;

    std::optional<int> validation_status;
    std::string validation_message;
    std::string validation_stage;
    std::optional<bool> lockdown;
    std::string identity_module;

    std::vector<Device> devices;
    std::vector<LeftOutDevice> left_out;
    std::vector<DeviceUpdate> updates;

    std::optional<PluginRun> inventory_run;
    std::optional<PluginRun> update_run;

    bool reboot_required = false;
    bool reboot_requested = false;
    bool power_cycle_required = false;
    bool controller_reset_sent = false;
    std::string error;
    std::optional<int> interrupted_by;
    std::vector<std::string> skipped_steps;
    std::string declined;
};

} // namespace result_record
