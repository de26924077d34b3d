#pragma once
// What the steps of a run found out, as plain values: the plugin runs and
// validation return them, and the action controller hands them to the logs
// and the run record. No step below it writes the record itself.
#include <cstdint>
#include <optional>
#include <string>

namespace run_facts
{

// One plugin run.
struct PluginRun {
    std::string command;
    uint32_t outcome = 0;           // 30 ended, 31 timed out and killed, 35 not started
    std::optional<int> wait_status; // waitpid status; nullopt when no child ran
    uint64_t duration_ms = 0;
    uint64_t output_bytes = 0;
    uint64_t error_output_bytes = 0;
    std::optional<uint64_t> time_limit_seconds{}; // the limit the run had
    bool operator==(const PluginRun&) const = default;
};

// The machine as the SMBIOS inventory names it.
struct System {
    std::string system_id, product_name, service_tag, bios_version;
    bool operator==(const System&) const = default;
};

// The running operating system; an empty field is not known.
struct OperatingSystem {
    std::string vendor, major_version, architecture;
    bool operator==(const OperatingSystem&) const = default;
};

// How a device is told apart from others that look alike: the PCI identity
// (normalised "0x" plus upper-case hexadecimal, empty when unknown) and the
// instance ("enum" attribute of the inventory and the update result).
struct DeviceIdentity {
    std::string vendor_id, device_id, sub_vendor_id, sub_device_id;
    std::string instance;
    bool operator==(const DeviceIdentity&) const = default;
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
    bool operator==(const Device&) const = default;
};

// An installed device the run did not consider, with why.
struct LeftOutDevice {
    std::string name;
    std::string fqdd;
    std::optional<uint64_t> component_id;
    std::string reason; // "filtered-by-su" or "not-matched"
    bool operator==(const LeftOutDevice&) const = default;
};

} // namespace run_facts
