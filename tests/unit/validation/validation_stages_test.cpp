/*
 * Tests each validation stage on a hand-built ValidationState: validate_system, get_valid_os,
 * match_devices and apply_fqdd_filter. Most tests are tables of cases, each run under SCOPED_TRACE
 * with its own LogCapture, so a log entry is only looked for in the case that produced it. Each
 * stage is checked for its return value, the state fields it sets and its log entries.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log_capture.h"
#include "qr_action_invoker/qr_validation_module/validation_stages.h"
#include "validation_fixtures.h"

namespace
{

using namespace valtest;

// Each pair is (systemID, model name), and brand and models each get one "en" display.
Brand brand(const char* name, std::vector<std::pair<const char*, const char*>> models)
{
    Brand b;
    b.displays = {Display{"en", name}};
    for (auto [id, model_name] : models)
        b.models.push_back(Model{id, {Display{"en", model_name}}});
    return b;
}

// Marks the package as populated, because otherwise validate_system logs "Package.xml info not
// available" and fails.
ValidationState state_with_brands(std::vector<Brand> brands, const char* system_id = "0x04AB")
{
    ValidationState s;
    s.package.is_populated = true;
    s.package.brands = std::move(brands);
    s.smbios.system_id = system_id;
    return s;
}

TEST(SystemStage, MatchesTheSystemIdCaseSensitively)
{
    struct Case {
        const char* name;
        ValidationState state;
        bool passes;
        bool system_valid;
        std::vector<std::string> names;
        const char* log; // nullptr: nothing logged
    };
    // Cleared SMBIOS values make the stage fail while system_valid stays true.
    ValidationState no_bios = state_with_brands({});
    no_bios.smbios = {};
    ValidationState unread_package = state_with_brands({});
    unread_package.package.is_populated = false;
    // Traced rules: "0x04AB" and "04AB" both match model 04AB, but lower-case "04ab" does not. No
    // brands passes, and a brand with no models matches any system. Names are collected up to the
    // matching brand, so brand C is never listed.
    Case cases[] = {
        {"0x04AB against 04AB",
         state_with_brands({brand("PowerBox", {{"04AB", "R750"}})}),
         true,
         true,
         {"PowerBox", "R750"},
         "System Validation Successfull"},
        {"without prefix", state_with_brands({brand("PowerBox", {{"04AB", "R750"}})}, "04AB"), true, true, {}, nullptr},
        {"04ab does not match",
         state_with_brands({brand("PowerBox", {{"04ab", "R750"}})}),
         false,
         false,
         {"PowerBox", "R750"},
         nullptr},
        {"no brands passes silently", state_with_brands({}), true, true, {}, nullptr},
        {"a brand without models matches every system",
         state_with_brands({brand("Other", {{"0999", "T1"}}), brand("Any", {})}),
         true,
         true,
         {"Other", "T1", "Any"},
         "System Validation Successfull"},
        {"names of every brand up to the match",
         state_with_brands({brand("A", {{"0001", "A1"}, {"0002", "A2"}}), brand("B", {{"04AB", "B1"}}),
                            brand("C", {{"0003", "C1"}})}),
         true,
         true,
         {"A", "A1", "A2", "B", "B1"},
         nullptr},
        {"no SMBIOS values", no_bios, false, true, {}, "Bios info not available"},
        {"unread package", unread_package, false, true, {}, "Package.xml info not available"},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::LogCapture logs;
        EXPECT_EQ(validate_system(c.state), c.passes);
        EXPECT_EQ(c.state.system_valid, c.system_valid);
        // An empty names list means the case does not check the collected names.
        if (!c.names.empty()) {
            EXPECT_EQ(c.state.supported_system_names, c.names);
        }
        if (c.log) {
            EXPECT_TRUE(logs.has_entry(c.log)) << logs.debug_log();
        }
        // Besides passing, a package with no brands must not log a success.
        if (std::string(c.name) == "no brands passes silently") {
            EXPECT_FALSE(logs.has_entry("System Validation Successfull"));
        }
    }
}

TEST(OsStage, ArchitectureVendorAndVersionRules)
{
    struct Case {
        const char* name;
        std::vector<OperatingSystem> package;
        OperatingSystem running;
        std::vector<size_t> matched; // indices into package
    };
    // Traced rules: a package "na" accepts x86 but not x64, while a running "na" accepts any
    // package. An arch pass on entry 0 (x64 7.8) carries over to entry 1 (ia64 7.9). Vendors
    // compare case-sensitively. 0.0 ignores version, service pack and build, but not the vendor.
    // The service pack must be at least the required one, and builds must be equal. All matching
    // entries are kept in package order.
    const Case cases[] = {
        {"na accepts x86", {os("RH", "na", "7", "9")}, os("RH", "x86", "7", "9"), {0}},
        {"running na accepts any", {os("RH", "x64", "7", "9")}, os("RH", "na", "7", "9"), {0}},
        {"na does not accept x64", {os("RH", "na", "7", "9")}, os("RH", "x64", "7", "9"), {}},
        {"an earlier architecture pass carries over",
         {os("RH", "x64", "7", "8"), os("RH", "ia64", "7", "9")},
         os("RH", "x64", "7", "9"),
         {1}},
        {"vendor must be equal", {os("rh", "x64", "7", "9")}, os("RH", "x64", "7", "9"), {}},
        {"wildcard 0.0 / 0.0", {os("RH", "x64", "0", "0")}, os("RH", "x64", "8", "4", "2", "1", "77"), {0}},
        {"wildcard still needs the vendor", {os("SUSE", "x64", "0", "0")}, os("RH", "x64", "8", "4"), {}},
        {"7.9 sp 0.0 accepts sp 1.0", {os("RH", "x64", "7", "9")}, os("RH", "x64", "7", "9", "1", "0"), {0}},
        {"7.9 does not accept 7.8", {os("RH", "x64", "7", "9")}, os("RH", "x64", "7", "8", "1", "0"), {}},
        {"sp below the required one", {os("RH", "x64", "7", "9", "2", "0")}, os("RH", "x64", "7", "9", "1", "9"), {}},
        {"build numbers must be equal", {os("RH", "x64", "7", "9", "0", "0", "5")}, os("RH", "x64", "7", "9"), {}},
        {"every matching entry is kept",
         {os("RH", "x64", "0", "0"), os("RH", "x64", "7", "9"), os("RH", "x64", "7", "8")},
         os("RH", "x64", "7", "9"),
         {0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ValidationState s;
        s.package.is_populated = true;
        s.package.supported_operating_systems = c.package;
        s.inventory.operating_systems = {c.running};
        std::vector<OperatingSystem> expected;
        for (size_t i : c.matched)
            expected.push_back(c.package[i]);
        // The return value and os_valid are both true exactly when some entry matched.
        EXPECT_EQ(get_valid_os(s), !expected.empty());
        EXPECT_EQ(s.matched_operating_systems, expected);
        EXPECT_EQ(s.os_valid, !expected.empty());
    }
}

TEST(OsStage, MissingDataAndItsMessages)
{
    testsupport::LogCapture logs;
    // One state is filled step by step, so each call sees the fields added before it.
    ValidationState s;
    s.package.is_populated = true;
    EXPECT_FALSE(get_valid_os(s));
    EXPECT_TRUE(logs.has_entry("inventory info not available"));
    EXPECT_TRUE(s.os_valid); // only a failed comparison marks the OS invalid

    // With a device present, the inventory check passes. A package listing no operating systems
    // then passes without a comparison.
    s.inventory.devices.push_back(inv_device(1, "FRMW", "1.0"));
    EXPECT_TRUE(get_valid_os(s));
    EXPECT_TRUE(logs.has_entry("OS info not available in package xml"));

    s.package.supported_operating_systems = {os("RH", "x64", "7", "9")};
    EXPECT_FALSE(get_valid_os(s));
    EXPECT_TRUE(logs.has_entry("OS info not available in inv xml"));

    // x86 against the package's x64 fails the arch check, the first case here to set os_valid
    // false.
    s.inventory.operating_systems = {os("RH", "x86", "7", "9")};
    EXPECT_FALSE(get_valid_os(s));
    EXPECT_TRUE(logs.has({"get_valid_os() - begin", "get_valid_os() - Os arch check failed", "get_valid_os() - end"}));
    EXPECT_FALSE(s.os_valid);
}

TEST(DeviceStage, PciUniqueIdentifierAndComponentTests)
{
    // by_pci's first entry differs from nic only in the sub device id, so a device carrying nic
    // matches on the second entry.
    const PCIInfo nic = pci("0x10DE", "0x8086", "0x0001", "0x1028");
    Device by_pci;
    by_pci.componentID = 5;
    by_pci.pci_infos = {pci("0x10DE", "0x8086", "0x0002", "0x1028"), nic};
    Device by_unique;
    by_unique.uniqueIdentifiers = "UID-1";
    Device by_component;
    by_component.componentID = 200;
    Device empty_unique;

    struct Case {
        const char* name;
        std::vector<Device> package;
        InventoryDevice installed;
        int matched; // index into package, -1 none
        std::vector<std::string> log;
    };
    InventoryDevice unique = inv_device(200, "FRMW", "1");
    unique.uniqueIdentifier = "UID-1";
    InventoryDevice unique_no_component = inv_device(0, "FRMW", "1");
    unique_no_component.uniqueIdentifier = "UID-1";
    // Traced rules: PCI entries are tried in order, and the component number is compared only when
    // no PCI entry matches. A zero component number on either side leads to the unique identifier
    // comparison, where an empty package identifier fails. Only the first matching package device
    // is recorded, so the third entry is never matched.
    const Case cases[] = {
        {"second PCIInfo matches",
         {by_pci},
         with_pci(inv_device(0, "FRMW", "1"), nic),
         0,
         {"PCI sub Device Id mismatched", "PCI Info validation successful"}},
        {"PCI mismatch falls back to the component number",
         {by_pci},
         with_pci(inv_device(5, "FRMW", "1"), pci("0x10DF", "0x8086", "0x0001", "0x1028")),
         0,
         {"PCI Device Id mismatched", "PCI Device Id mismatched", "pkg compId 5, inv compid 5",
          "component validation successful"}},
        {"vendor mismatch in both entries",
         {by_pci},
         with_pci(inv_device(6, "FRMW", "1"), pci("0x10DE", "0x8087", "0x0001", "0x1029")),
         -1,
         {"PCI Vendor Id mismatched", "PCI Vendor Id mismatched", "pkg compId 5, inv compid 6",
          "component Id mismatched"}},
        {"unique identifier when the package has no component number",
         {by_unique},
         unique,
         0,
         {"pkg unique Identifier UID-1, inv unique Identifier UID-1", "unique Identifier validation successful"}},
        {"unique identifier when the device has no component number",
         {by_component},
         unique_no_component,
         -1,
         {"pkg unique Identifier , inv unique Identifier UID-1", "unique identifier empty"}},
        {"unique identifier differs", {by_unique}, inv_device(0, "FRMW", "1"), -1, {"unique identifier mismatched"}},
        {"first matching package device wins",
         {empty_unique, by_component, by_component},
         inv_device(200, "FRMW", "1"),
         1,
         {"unique identifier empty", "pkg compId 200, inv compid 200", "component validation successful"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::LogCapture logs;
        ValidationState s;
        s.package.devices = c.package;
        s.inventory.devices = {c.installed};
        EXPECT_EQ(match_devices(s), c.matched >= 0);
        if (c.matched >= 0) {
            ASSERT_EQ(s.matched_devices.size(), 1u);
            // Whole records are compared, so the matched pair must be the exact package and
            // inventory devices.
            EXPECT_EQ(s.matched_devices[0].package_device, c.package[static_cast<size_t>(c.matched)]);
            EXPECT_EQ(s.matched_devices[0].inventory_device, c.installed);
        }
        EXPECT_TRUE(logs.has(c.log)) << logs.debug_log();
    }
}

TEST(FqddFilter, KeepsDevicesWhoseLoweredFqddIsListed)
{
    testsupport::LogCapture logs;
    ValidationState s;
    for (const char* fqdd : {"NIC.Slot.1", "nic.slot.2", "RAID.Integrated.1", "NIC.Slot.3"}) {
        InventoryDevice d = inv_device(1, "FRMW", "1");
        d.FQDD = fqdd;
        s.inventory.devices.push_back(d);
    }
    apply_fqdd_filter(s);
    // An empty filter keeps every device.
    EXPECT_EQ(s.inventory.devices.size(), 4u); // no filter, no change

    // Entries are compared against the lowered FQDD, so "NIC.Slot.2" never matches, and device
    // "nic.slot.2" is dropped with RAID.
    s.fqdd_filter = {"nic.slot.3", "NIC.Slot.2", "nic.slot.1"}; // an upper-case entry never matches
    apply_fqdd_filter(s);
    ASSERT_EQ(s.inventory.devices.size(), 2u);
    // Kept devices stay in inventory order, not filter order, and keep their FQDD's original case.
    EXPECT_EQ(s.inventory.devices[0].FQDD, "NIC.Slot.1");
    EXPECT_EQ(s.inventory.devices[1].FQDD, "NIC.Slot.3");
    EXPECT_TRUE(logs.has({"vec_fqdd list nic.slot.3, NIC.Slot.2, nic.slot.1", "Filter fqdd_device NIC.Slot.1",
                          "Filter fqdd_device NIC.Slot.3"}));
}

} // namespace
