/*
 * Builds the run record's facts from the finished stage state: the system, the first inventoried
 * OS, the status, the message and the deciding stage. It adds one entry per matched device with
 * both versions and their order, and one entry for each pre-filter inventory device that was
 * filtered out or not matched. Matched devices go into a hash set, so each inventoried device
 * needs a single lookup.
 */
#include "qr_action_invoker/qr_validation_module/validation_facts.h"

#include <algorithm>
#include <string_view>
#include <unordered_set>

#include "qr_action_invoker/dependency_check/dependency_check.h"
#include "util/text.h"

namespace
{

std::optional<uint64_t> component_id(const InventoryDevice& d)
{
    // A component ID of 0 is recorded as absent rather than as the number 0.
    return d.componentID == 0 ? std::nullopt : std::optional<uint64_t>(d.componentID);
}

// Devices compare by value; the hash takes the fields that usually tell them apart.
struct DeviceHash {
    size_t operator()(const InventoryDevice* d) const
    {
        const std::hash<std::string_view> text;
        size_t h = std::hash<uint64_t>()(d->componentID);
        for (std::string_view field : {std::string_view(d->FQDD), std::string_view(d->deviceID),
                                       std::string_view(d->display), std::string_view(d->application.version)})
            h = h * 31 + text(field);
        return h;
    }
};
struct SameDevice {
    bool operator()(const InventoryDevice* a, const InventoryDevice* b) const { return *a == *b; }
};

// The flags are read in stage order, so the first false one names the stage. With every flag true
// and devices matched, the verdict came from the dependency stage, whatever status it returned.
const char* deciding_stage(const ValidationState& state)
{
    if (!state.system_valid)
        return "system";
    if (!state.os_valid)
        return "os";
    if (state.matched_devices.empty())
        return "devices";
    return "dependencies";
}

} // namespace

ValidationFacts validation_facts(const ValidationState& state, const std::vector<InventoryDevice>& inventoried,
                                 StatusCode status, const std::string& message)
{
    ValidationFacts facts;
    const SMBIOSInformation& s = state.smbios;
    facts.system = {s.system_id, s.product_name, s.service_tag, s.bios_version};
    if (!state.inventory.operating_systems.empty()) {
        const OperatingSystem& os = state.inventory.operating_systems.front();
        facts.operating_system = run_facts::OperatingSystem{os.osVendor, os.majorVersion, os.osArch};
    }
    facts.status = status;
    facts.message = message;
    facts.stage = deciding_stage(state);

    for (const MatchedDevice& pair : state.matched_devices) {
        const InventoryDevice& d = pair.inventory_device;
        const std::string& package_version = state.package.vendorVersion;
        facts.devices.push_back({d.display,
                                 d.FQDD,
                                 component_id(d),
                                 d.application.version,
                                 package_version,
                                 version_order(d.application.version, package_version),
                                 {d.vendorID, d.deviceID, d.subVendorID, d.subDeviceID, d.enum_}});
    }
    // Thousands of inventoried devices against thousands of matches: a scan
    // of the matches per device would be quadratic.
    std::unordered_set<const InventoryDevice*, DeviceHash, SameDevice> matched_devices;
    matched_devices.reserve(state.matched_devices.size());
    // The set stores pointers but compares the devices they point to. This lets a device from
    // inventoried, a separate copy with its own address, still find its match.
    for (const MatchedDevice& m : state.matched_devices)
        matched_devices.insert(&m.inventory_device);
    for (const InventoryDevice& d : inventoried) {
        // The device FQDD is lowered before the search, as apply_fqdd_filter does. The reason
        // filtered-by-su takes precedence over not-matched.
        const bool filtered =
            !state.fqdd_filter.empty() && std::find(state.fqdd_filter.begin(), state.fqdd_filter.end(),
                                                    util::ascii_lower(d.FQDD)) == state.fqdd_filter.end();
        const bool matched = matched_devices.count(&d) > 0;
        if (filtered || !matched)
            facts.left_out.push_back({d.display, d.FQDD, component_id(d), filtered ? "filtered-by-su" : "not-matched"});
    }
    return facts;
}
