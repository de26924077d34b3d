/*
 * Implements the applicability stages over one shared ValidationState. The FQDD filter trims the
 * inventory first. The system, operating system and device stages then fill the state's match
 * lists and flags, and the first failing stage ends the run with the not-applicable status. When
 * every stage passes, the dependency check over the matched devices supplies the final status.
 * Each stage logs its comparisons, which for the device stage means at least one line per compared
 * pair.
 */
#include "qr_action_invoker/qr_validation_module/validation_stages.h"

#include <algorithm>
#include <charconv>
#include <string>
#include <string_view>

#include "qr_action_invoker/dependency_check/dependency_check.h"
#include "qr_logger/logger.h"

namespace
{

char upper(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}
char lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Lengths are compared first, and exact equality skips the per-character mapping. For example,
// "abC" equals "ABc", because only ASCII letters are folded, whatever the locale.
bool equal_upper(std::string_view a, std::string_view b)
{
    return a.size() == b.size() &&
           (a == b || std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return upper(x) == upper(y); }));
}

std::string lowered(std::string_view s)
{
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), lower);
    return out;
}

void append_decimal(std::string& out, uint64_t n)
{
    char buf[24];
    // 24 bytes exceed the 20 digits of the largest uint64_t, so to_chars cannot run out of room
    // and ec is ignored.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, n);
    (void)ec;
    out.append(buf, end);
}

// The device stage logs a line per compared pair: one buffer serves them all.
std::string& line_buffer()
{
    // The buffer is cleared on every call, so a reference from an earlier call is emptied by the
    // next one. Each caller logs its line before calling again.
    static thread_local std::string line;
    line.clear();
    return line;
}

void add_display_names(const std::vector<Display>& displays, std::vector<std::string>& names)
{
    for (const Display& d : displays)
        names.push_back(d.cdata);
}

// The PCI test of the device stage: the first PCIInfo of the package device
// whose four identities equal the installed device's.
bool pci_match(const Device& p, const InventoryDevice& d)
{
    // The fields are checked in the order device, vendor, sub-device, sub-vendor. Only the first
    // mismatch of an entry is logged before the next entry is tried. An empty pci_infos never
    // matches.
    for (const PCIInfo& info : p.pci_infos) {
        if (!equal_upper(info.deviceID, d.deviceID))
            write_log("PCI Device Id mismatched");
        else if (!equal_upper(info.vendorID, d.vendorID))
            write_log("PCI Vendor Id mismatched");
        else if (!equal_upper(info.subDeviceID, d.subDeviceID))
            write_log("PCI sub Device Id mismatched");
        else if (!equal_upper(info.subVendorID, d.subVendorID))
            write_log("PCI sub vendor Id mismatched");
        else {
            write_log("PCI Info validation successful");
            return true;
        }
    }
    return false;
}

bool device_matches(const Device& p, const InventoryDevice& d)
{
    if (pci_match(p, d))
        return true;
    // When either side lacks a component ID, the unique identifiers decide and must be exactly
    // equal. An empty package identifier never matches, even against an empty inventory one.
    if (p.componentID == 0 || d.componentID == 0) {
        std::string& line = line_buffer();
        line.append("pkg unique Identifier ")
            .append(p.uniqueIdentifiers)
            .append(", inv unique Identifier ")
            .append(d.uniqueIdentifier);
        write_log(line);
        if (p.uniqueIdentifiers.empty()) {
            write_log("unique identifier empty");
            return false;
        }
        if (p.uniqueIdentifiers != d.uniqueIdentifier) {
            write_log("unique identifier mismatched");
            return false;
        }
        write_log("unique Identifier validation successful");
        return true;
    }
    std::string& line = line_buffer();
    line.append("pkg compId ");
    append_decimal(line, p.componentID);
    line.append(", inv compid ");
    append_decimal(line, d.componentID);
    write_log(line);
    if (p.componentID == d.componentID) {
        write_log("component validation successful");
        return true;
    }
    write_log("component Id mismatched");
    return false;
}

// The architecture, vendor and version tests of one package OS entry against
// the running OS. `arch_passed` carries "an earlier entry passed its
// architecture test" from entry to entry.
bool os_entry_matches(const OperatingSystem& p, const OperatingSystem& i, bool& arch_passed)
{
    // The architecture test passes when the package says "na" and the OS is x86, the OS says "na",
    // the two are equal, or an earlier entry already passed. arch_passed is set before the vendor
    // test, so an entry that fails on vendor still lets later entries skip the architecture test.
    const bool arch =
        (p.osArch == "na" && i.osArch == "x86") || i.osArch == "na" || p.osArch == i.osArch || arch_passed;
    if (!arch) {
        write_log("get_valid_os() - Os arch check failed");
        return false;
    }
    arch_passed = true;
    if (p.osVendor != i.osVendor) {
        write_log("get_valid_os() - Os vendor check failed");
        return false;
    }
    const std::string p_version = p.majorVersion + "." + p.minorVersion;
    const std::string i_version = i.majorVersion + "." + i.minorVersion;
    const std::string p_sp = p.spMajorVersion + "." + p.spMinorVersion;
    const std::string i_sp = i.spMajorVersion + "." + i.spMinorVersion;
    // An entry naming the exact running version and build matches when the running "major.minor"
    // service pack is at least the entry's, compared as strings. Otherwise only an entry with
    // version 0.0 and service pack 0.0 matches.
    if (p_version == i_version && p.buildNumber == i.buildNumber)
        return i_sp >= p_sp;
    return p_version == "0.0" && p_sp == "0.0"; // a wildcard entry
}

StatusCode fail_stage(const char* what)
{
    if (what)
        write_log(what);
    write_log("Validation error ");
    // Every stage failure maps to the single not-applicable status. what names the stage in the
    // log, and null logs only the generic line.
    return status::kNotApplicable;
}

} // namespace

void apply_fqdd_filter(ValidationState& state)
{
    // An empty filter keeps every device. Otherwise the listed devices are moved into kept and the
    // rest are dropped, so later stages see only the listed FQDDs.
    if (state.fqdd_filter.empty())
        return;
    std::string list;
    for (const std::string& fqdd : state.fqdd_filter)
        list.append(list.empty() ? "" : ", ").append(fqdd);
    write_log("vec_fqdd list " + list);
    std::vector<InventoryDevice> kept;
    for (InventoryDevice& d : state.inventory.devices) {
        const std::string fqdd = lowered(d.FQDD);
        if (std::find(state.fqdd_filter.begin(), state.fqdd_filter.end(), fqdd) == state.fqdd_filter.end())
            continue;
        write_log("Filter fqdd_device " + d.FQDD);
        kept.push_back(std::move(d));
    }
    state.inventory.devices = std::move(kept);
}

bool inputs_available(const ValidationState& state)
{
    // An inventory equal to a default-constructed one counts as missing. Both problems are logged
    // before the result is returned.
    const bool no_inventory = state.inventory == InventoryDocument{};
    if (no_inventory)
        write_log("inventory info not available");
    if (!state.package.is_populated)
        write_log("Package.xml info not available");
    return !no_inventory && state.package.is_populated;
}

bool validate_system(ValidationState& state)
{
    if (state.smbios == SMBIOSInformation{}) {
        write_log("Bios info not available");
        return false;
    }
    if (!state.package.is_populated) {
        write_log("Package.xml info not available");
        return false;
    }
    if (state.package.brands.empty())
        return true;
    std::string_view system_id = state.smbios.system_id;
    // Only a lowercase "0x" prefix is stripped. Model IDs are compared with the rest exactly.
    if (system_id.starts_with("0x"))
        system_id.remove_prefix(2);
    for (const Brand& brand : state.package.brands) {
        add_display_names(brand.displays, state.supported_system_names);
        for (const Model& model : brand.models)
            add_display_names(model.displays, state.supported_system_names);
        // A brand without models accepts any system. Display names are collected brand by brand up
        // to the first match, so after a failure supported_system_names lists every brand and
        // model. A package with no brands passes earlier without touching system_valid.
        const bool matches =
            brand.models.empty() || std::any_of(brand.models.begin(), brand.models.end(),
                                                [&](const Model& m) { return m.systemID == system_id; });
        if (matches) {
            write_log("System Validation Successfull");
            state.system_valid = true;
            return true;
        }
        state.system_valid = false;
    }
    return false;
}

bool get_valid_os(ValidationState& state)
{
    if (!inputs_available(state))
        return false;
    // A package with no OS list passes with no matched entries. Only the first inventoried OS is
    // checked, and every package entry that matches it is kept, not just the first.
    if (state.package.supported_operating_systems.empty()) {
        write_log("OS info not available in package xml");
        return true;
    }
    if (state.inventory.operating_systems.empty()) {
        write_log("OS info not available in inv xml");
        return false;
    }
    write_log("get_valid_os() - begin");
    const OperatingSystem& running = state.inventory.operating_systems.front();
    bool arch_passed = false;
    for (const OperatingSystem& p : state.package.supported_operating_systems)
        if (os_entry_matches(p, running, arch_passed))
            state.matched_operating_systems.push_back(p);
    write_log("get_valid_os() - end");
    if (!state.matched_operating_systems.empty()) {
        write_log("OS Validation Successfull");
        return true;
    }
    state.os_valid = false;
    return false;
}

bool match_devices(ValidationState& state)
{
    state.matched_devices.reserve(state.matched_devices.size() + state.inventory.devices.size());
    for (const InventoryDevice& d : state.inventory.devices) {
        for (const Device& p : state.package.devices) {
            // Each inventory device takes the first package device that matches, so it appears at
            // most once in matched_devices. device_matches logs for every pair tried.
            if (device_matches(p, d)) {
                state.matched_devices.push_back({p, d});
                break;
            }
        }
    }
    return !state.matched_devices.empty();
}

StatusCode run_validation_stages(ValidationState& state)
{
    // The device stage logs a line per compared pair: thousands of devices make millions of lines.
    LogBatch batch;
    // The filter runs before any stage, so only device matching sees the reduced inventory.
    apply_fqdd_filter(state);
    if (!validate_system(state))
        return fail_stage("System Validation Failed");
    if (!get_valid_os(state))
        return fail_stage("os Validation Failed");
    if (!inputs_available(state))
        return fail_stage(nullptr);
    if (!match_devices(state))
        return fail_stage("Device Validation unSuccessfull");
    write_log("Device Validation Successfull");
    DependencyCheckResult deps = check_dependencies(state.matched_devices, state.inventory, state.smbios.system_id);
    // The dependency check's status is returned as it is. "dependency check done" is logged only
    // when the check kept at least one device.
    if (!deps.kept.empty())
        write_log("dependency check done");
    return deps.status;
}
