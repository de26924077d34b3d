/*
 * Tests dependency checking in the action invoker. The OS, PCI and platform predicates are checked
 * first. Next come check_dependencies over package devices paired with an inventory entry, the
 * prerequisite and version messages, and the overall comparison state. Every case reads the one
 * fixed inventory built by inventory(), and status codes and message texts are compared literally.
 * The check_dependencies cases capture the debug log through LogCapture, and several of them
 * require named entries to appear one after another.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log_capture.h"
#include "qr_action_invoker/dependency_check/dependency_check.h"
#include "validation_fixtures.h"

namespace
{

using namespace valtest;

// This PCI identity, in upper-case hex, is shared by the inventory's NIC and by the package cases
// that must find that NIC again.
const PCIInfo kNicPci = pci("0x10DE", "0x8086", "0x0001", "0x1028");

// os_matches needs at least one listed OS equal to the running one on every compared field. An
// empty list fails, as do a different build number and a vendor that differs only in case.
TEST(DependencyHelpers, OsMatchesNeedsEveryFieldEqual)
{
    const OperatingSystem running = os("Red Hat", "x64", "9", "2", "0", "0", "100");
    OperatingSystem other_build = running;
    other_build.buildNumber = "101";
    OperatingSystem lower_vendor = running;
    lower_vendor.osVendor = "red hat";
    OperatingSystem other_code = running;
    other_code.osCode = "RHEL9"; // not compared
    EXPECT_FALSE(os_matches({}, running));
    EXPECT_FALSE(os_matches({other_build, lower_vendor}, running));
    EXPECT_TRUE(os_matches({other_build, other_code}, running));
}

TEST(DependencyHelpers, PciCheckComparesInUpperCase)
{
    const InventoryDevice nic = with_pci(inv_device(0, "FRMW", "1.0"), kNicPci);
    // Lower-case digits still match the upper-case NIC identity. Changing only the last field
    // fails, and so does an empty list.
    EXPECT_TRUE(dep_pciinfo_check({pci("0x10de", "0x8086", "0x0001", "0x1028")}, nic));
    EXPECT_FALSE(dep_pciinfo_check({pci("0x10DE", "0x8086", "0x0001", "0x1029")}, nic));
    EXPECT_FALSE(dep_pciinfo_check({}, nic));
}

TEST(DependencyHelpers, PlatformMatchesWithoutTheHexPrefix)
{
    DepModel m;
    m.systemID = "04AB";
    // An empty model list matches any system id. A lower-case "0x" prefix is ignored, but hex
    // digits are compared case-sensitively and "0X" is not stripped.
    EXPECT_TRUE(platform_matches({}, "0x1111"));
    EXPECT_TRUE(platform_matches({m}, "0x04AB"));
    EXPECT_TRUE(platform_matches({m}, "04AB"));
    EXPECT_FALSE(platform_matches({m}, "0x04ab"));
    EXPECT_FALSE(platform_matches({m}, "0X04AB"));
}

// An inventory with a BIOS, a driver (component 200, version 3.1) and a NIC
// without component number, running Red Hat 9.2.
InventoryDocument inventory()
{
    // devices.front(), the BIOS with component 159, is the inventory entry that every matched pair
    // in these tests uses.
    InventoryDocument inv;
    inv.devices = {inv_device(159, "BIOS", "2.1.0", "BIOS"), inv_device(200, "DRVR", "3.1", "NIC driver"),
                   with_pci(inv_device(0, "FRMW", "22.5"), kNicPci)};
    inv.operating_systems = {os("Red Hat", "x64", "9", "2")};
    return inv;
}

Device package_device(uint64_t component_id)
{
    Device d;
    d.componentID = component_id;
    return d;
}

// status is the expected code, kept is the number of package devices that survive, and log lists
// entries that must be present.
struct DependencyCase {
    const char* name;
    std::vector<Device> devices; // each paired with the first inventory device
    StatusCode status;
    size_t kept;
    std::vector<std::string> log; // entries that follow each other in the debug log
};

TEST(CheckDependencies, StatusFollowsTheLastOutcome)
{
    // Both helpers build dependencies on "DRVR" components, which matches the inventory's driver
    // when the id is 200.
    auto soft = [](uint64_t id, const char* version) { return dependency<SoftDependency>(id, "DRVR", version); };
    auto hard = [](uint64_t id, const char* version) { return dependency<Dependency>(id, "DRVR", version); };
    auto with = [](Device d, std::vector<SoftDependency> s, std::vector<Dependency> h) {
        d.soft_dependencies = std::move(s);
        d.dependencies = std::move(h);
        return d;
    };
    // The model id "0999" differs from the platform id "0x04AB" passed to the check, so the
    // platform check fails.
    SoftDependency wrong_platform = soft(200, "3.0");
    wrong_platform.dep_brand.dep_models.push_back(DepModel{"0999", {}});
    SoftDependency wrong_os = soft(200, "3.0");
    wrong_os.operating_systems = {os("Red Hat", "x64", "8", "6")};
    // The OS under operating_systems (8.6) misses the running 9.2, but the dep_operating_systems
    // entry matches it, and the case expects a pass.
    SoftDependency dep_os = soft(200, "3.0");
    dep_os.operating_systems = {os("Red Hat", "x64", "8", "6")};
    dep_os.dep_operating_systems = {os("Red Hat", "x64", "9", "2")};
    // This dependency has no component number and finds the NIC by its lower-case PCI identity;
    // its 22.0 is not above the installed 22.5.
    Dependency by_pci = hard(0, "22.0");
    by_pci.dep_pci_infos = {pci("0x10de", "0x8086", "0x0001", "0x1028")};
    by_pci.has_pci_info = true;
    // A package device without a component number that is found again by matching the NIC's PCI
    // identity.
    Device pci_device;
    pci_device.pci_infos = {kNicPci};
    pci_device.has_pci_info = true;

    // The codes follow what the cases show: 1 when the device is not found again, 13 after a
    // failed soft dependency, and 4 after a failed hard one, with a later failure replacing an
    // earlier one. Any kept device yields 0, even when later devices fail, as the three-device
    // case shows with one pass between failures.
    const DependencyCase cases[] = {
        {"no dependencies", {package_device(159)}, 0, 0, {"No Dependency available "}},
        {"device not in the inventory again",
         {with(package_device(7), {soft(200, "3.0")}, {})},
         1,
         0,
         {"device_check started ", "Device check Failed"}},
        {"device found again by PCI identity", {with(pci_device, {soft(200, "3.0")}, {})}, 0, 1, {}},
        {"soft dependency satisfied",
         {with(package_device(159), {soft(200, "3.1")}, {})},
         0,
         1,
         {"Soft dependency check",
          "No OS node present under Dependency, hence considering this dependency on the current OS",
          " Dependent device check successfull", "version_compare() - Start",
          "version_compare() - Same Version. currrent version:3.1, new version:3.1", "version_compare() - End",
          "vesrion compare is successfull", "soft Device dependency check successfull"}},
        {"soft dependency too old",
         {with(package_device(159), {soft(200, "3.2")}, {})},
         13,
         0,
         {"vesrion compare is unsuccessfull", "soft Device dependency check Error"}},
        {"hard one unmet after an unmet soft one",
         {with(package_device(159), {soft(200, "4.0")}, {hard(200, "4.0")})},
         4,
         0,
         {"Hard dependency check"}},
        {"hard dependency: devices that do not qualify are logged",
         {with(package_device(159), {}, {hard(200, "3.0")})},
         0,
         1,
         {"Hard dependency check",
          "No OS node present under Dependency, hence considering this dependency on the current OS",
          " Dependent device check unsuccessfull", " Dependent device check successfull", "version_compare() - Start",
          "version_compare() - End", "  Version compare is successfull", "hard Device dependency check successfull"}},
        {"hard dependency unmet: missing component",
         {with(package_device(159), {}, {hard(300, "1.0")})},
         4,
         0,
         {" Dependent device check unsuccessfull", "Hard Device dependency check Error"}},
        {"a later failure overwrites an earlier one",
         {with(package_device(7), {soft(200, "3.0")}, {}), with(package_device(159), {soft(200, "9")}, {})},
         13,
         0,
         {}},
        {"one kept device makes the whole check pass",
         {with(package_device(159), {}, {hard(300, "1.0")}), with(package_device(159), {soft(200, "3.0")}, {}),
          with(package_device(159), {soft(200, "9")}, {})},
         0,
         1,
         {}},
        {"platform mismatch", {with(package_device(159), {wrong_platform}, {})}, 13, 0, {"Platform check failed"}},
        {"OS mismatch",
         {with(package_device(159), {wrong_os}, {})},
         13,
         0,
         {"OS check started: ", "OS check started: ", "Os check failed"}},
        {"DepOperatingSystem entry matches", {with(package_device(159), {dep_os}, {})}, 0, 1, {}},
        {"PCI dependency on a device without component number",
         {with(package_device(159), {}, {by_pci})},
         0,
         1,
         {"dep_pciinfo_check", "dep_pciinfo_check", "Dependent PCIInfo device check successfull "}},
    };
    const InventoryDocument inv = inventory();
    for (const DependencyCase& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::LogCapture logs;
        std::vector<MatchedDevice> matched;
        for (const Device& d : c.devices)
            matched.push_back({d, inv.devices.front()});
        DependencyCheckResult r = check_dependencies(matched, inv, "0x04AB");
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.kept.size(), c.kept);
        // Cases with no listed entries skip the log check.
        if (!c.log.empty()) {
            EXPECT_TRUE(logs.has(c.log)) << logs.debug_log();
        }
    }
}

TEST(CheckDependencies, KeptDeviceHoldsOnlyItsSatisfiedDependencies)
{
    // Installed driver 3.1 satisfies 3.0 but not 5.0, and the BIOS at 2.1.0 satisfies 2.0 while
    // component 300 is absent. The kept copy must hold only the 3.0 and BIOS dependencies.
    Device d = package_device(159);
    d.soft_dependencies = {dependency<SoftDependency>(200, "DRVR", "3.0"),
                           dependency<SoftDependency>(200, "DRVR", "5.0")};
    d.dependencies = {dependency<Dependency>(300, "DRVR", "1.0"), dependency<Dependency>(159, "BIOS", "2.0")};
    const InventoryDocument inv = inventory();
    // An empty platform id passes because no dependency carries a model.
    DependencyCheckResult r = check_dependencies({{d, inv.devices.front()}}, inv, "");
    ASSERT_EQ(r.kept.size(), 1u);
    EXPECT_EQ(r.status, 0);
    ASSERT_EQ(r.kept[0].soft_dependencies.size(), 1u);
    EXPECT_EQ(r.kept[0].soft_dependencies[0].version, "3.0");
    ASSERT_EQ(r.kept[0].dependencies.size(), 1u);
    EXPECT_EQ(r.kept[0].dependencies[0].componentID, 159u);
}

TEST(PrerequisiteMessages, NameMissingAndOutdatedSoftware)
{
    Device d;
    // Soft dependencies come first, then hard ones, in list order. soft_ok gets no message because
    // 3.0 is not above the installed 3.1.
    SoftDependency soft_old = dependency<SoftDependency>(200, "DRVR", "3.2");
    soft_old.displays = {Display{"en", "NIC Driver Pack"}};
    soft_old.path = "drivers/nic.BIN";
    SoftDependency soft_ok = dependency<SoftDependency>(200, "DRVR", "3.0");
    SoftDependency soft_missing = dependency<SoftDependency>(201, "DRVR", "1.0");
    soft_missing.displays = {Display{"en", ""}}; // an empty display text falls back to the component type
    Dependency hard_old = dependency<Dependency>(159, "BIOS", "2.2");
    hard_old.displays = {Display{"en", "System BIOS"}};
    hard_old.path = "bios/";
    Dependency hard_missing = dependency<Dependency>(159, "FRMW", "1.0"); // the type must match too
    d.soft_dependencies = {soft_old, soft_ok, soft_missing};
    d.dependencies = {hard_old, hard_missing};

    const std::string site(kDownloadSiteAddress);
    // The download path is appended directly to the site address, so the address must end with the
    // separator.
    ASSERT_TRUE(site.ends_with("/"));
    // Outdated entries report the display name and installed version, and missing ones fall back
    // to the type. The missing soft text puts name and version on one line, while the missing hard
    // text breaks the line.
    const std::vector<PrerequisiteMessage> expected = {
        {"hard", "The prerequisite software version for this update was not found: \n   Software Name: NIC Driver Pack "
                 "\n   Current version: 3.1 \n   Required version: 3.2 DownloadPath: " +
                     site + "drivers/nic.BIN"},
        {"hard", "The software to be updated was not found. Install the following software, and then retry the "
                 "update. \n   Software Name: DRVR   Required Version: 1.0 DownloadPath: " +
                     site},
        {"hard", "The Update process cannot proceed till the following requirements are met. \n   Software Name: "
                 "System BIOS \n   Current version: 2.1.0 \n   Required version:  2.2 DownloadPath: " +
                     site + "bios/"},
        {"hard", "The software to be updated was not found. Install the following software, and then retry the "
                 "update. \n   Software Name: FRMW \n   Required Version: 1.0 DownloadPath: " +
                     site},
    };
    const std::vector<PrerequisiteMessage> got = prerequisite_messages(d, inventory());
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i], expected[i]);
    }
}

TEST(PrerequisiteMessages, OneMessagePerOutdatedInstance)
{
    InventoryDocument inv = inventory();
    // The second driver at 2.0 is below the required 3.0, while the first at 3.1 meets it, so
    // exactly one message names 2.0.
    inv.devices.push_back(inv_device(200, "DRVR", "2.0", "second"));
    Device d;
    d.dependencies = {dependency<Dependency>(200, "DRVR", "3.0")};
    const std::vector<PrerequisiteMessage> got = prerequisite_messages(d, inv);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_NE(got[0].message.find("Current version: 2.0"), std::string::npos);
}

struct VersionMessageCase {
    const char* name;
    const char* installed_type;
    const char* installed;
    const char* package;
    // This field holds the overall comparison state that overall_compare_state would return for
    // all matched devices.
    int8_t overall;
    VersionMessage expected;
};

TEST(VersionMessage, TypeResultAndText)
{
    // With overall 1 (another device gets an upgrade) the texts use " \n" between lines, and with
    // 2 or 3 they use "\n". An installed "0" counts as nothing installed. The revision cases
    // compare A00 with X01, and their first letters differ.
    const VersionMessageCase cases[] = {
        {"other component type", "DRVR", "1.0", "2.0", 1, {"", "false", ""}},
        {"revision type mismatch",
         "FRMW",
         "A00",
         "X01",
         1,
         {"soft", "false", "Currently installed revision type A00 and Update Package revision type X01 do not match."}},
        {"same revision letter compares versions",
         "FRMW",
         "A00",
         "A01",
         1,
         {"info", "true",
          " The version of this Update Package "
          "is newer than the currently "
          "installed version. \n   Software "
          "application name: NIC firmware "
          "\n   Package version: A01 \n   "
          "Installed version: A00"}},
        {"nothing installed",
         "FRMW",
         "0",
         "1.0",
         1,
         {"install", "true",
          " No version of this Update Package is currently installed. \n   Software application name: NIC firmware "
          "\n   Package version: 1.0"}},
        {"same, another device newer",
         "FRMW",
         "1.0",
         "1.0",
         1,
         {"soft", "false",
          "The version of this Update Package is the same as the currently installed version. \n   Software "
          "application name: NIC firmware \n   Package version: 1.0 \n   Installed version:1.0"}},
        {"same everywhere",
         "FRMW",
         "1.0",
         "1.0",
         2,
         {"soft", "false",
          "The version of this Update Package is the same as the currently installed version.\n   Software "
          "application name: NIC firmware\n   Package version: 1.0\n   Installed version:1.0"}},
        {"older, another device newer",
         "FRMW",
         "2.0",
         "1.0",
         1,
         {"soft", "false",
          "The version of this Update Package is older than the currently installed version. \n   Software "
          "application name: NIC firmware \n   Package version: 1.0 \n   Installed version: 2.0"}},
        {"older everywhere",
         "FRMW",
         "2.0",
         "1.0",
         3,
         {"soft", "false",
          "The version of this Update Package is older than the currently installed version.\n   Software "
          "application name: NIC firmware\n   Package version: 1.0\n   Installed version: 2.0"}},
        {"equal tokens count as older",
         "FRMW",
         "1.0",
         "1.0.0",
         4,
         {"soft", "false",
          "The version of this Update Package is older "
          "than the currently installed version.\n   "
          "Software application name: NIC firmware\n   "
          "Package version: 1.0.0\n   Installed version: "
          "1.0"}},
    };
    for (const VersionMessageCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(version_message(Device{}, inv_device(1, c.installed_type, c.installed), c.package, "FRMW", c.overall),
                  c.expected);
    }
}

TEST(OverallCompareState, CountsNewerSameAndOlder)
{
    struct Case {
        std::vector<const char*> installed;
        int8_t expected;
    };
    const Case cases[] = {
        {{}, -1},
        {{"1.0", "2.0", "0.9"}, 1}, // one newer is enough
        {{"1.5", "1.5"}, 2},
        {{"2.0", "1.5.0"}, 3},
        {{"1.5", "2.0"}, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.installed.size());
        std::vector<MatchedDevice> matched;
        for (const char* v : c.installed)
            matched.push_back({Device{}, inv_device(1, "FRMW", v)});
        EXPECT_EQ(overall_compare_state(matched, "1.5"), c.expected);
    }
}

} // namespace

namespace
{

// Every inventory device that cannot satisfy a hard dependency gets its line,
// in inventory order, also those never looked at closely.
TEST(CheckDependencies, EveryNonQualifyingDeviceIsLoggedForHardDependencies)
{
    struct Case {
        const char* name;
        Dependency dep;
        size_t unsuccessful;
    };
    // by_pci has no component number and finds the NIC through its PCI identity, but the 22.5
    // installed there is below 99.
    Dependency by_pci = dependency<Dependency>(0, "FRMW", "99");
    by_pci.pci_infos = {kNicPci};
    by_pci.has_pci_info = true;
    // Counts follow the earlier log case, where the BIOS fails the device check and the driver
    // passes it. With component 300 all three inventory devices are logged. For 200 at 4.0, the
    // driver passes the device check and fails only the version compare, leaving 2. The NIC found
    // by PCI leaves the other 2.
    const Case cases[] = {
        {"missing component", dependency<Dependency>(300, "DRVR", "1.0"), 3},
        {"present but too old", dependency<Dependency>(200, "DRVR", "4.0"), 2},
        {"PCI identity, version too old", by_pci, 2},
    };
    const InventoryDocument inv = inventory();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::LogCapture logs;
        Device d = package_device(159);
        d.dependencies = {c.dep};
        // Each case ends with status 4, the unmet hard dependency.
        EXPECT_EQ(check_dependencies({{d, inv.devices.front()}}, inv, "").status, 4);
        EXPECT_EQ(logs.count(" Dependent device check unsuccessfull"), c.unsuccessful);
    }
}

} // namespace
