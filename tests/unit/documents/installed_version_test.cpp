/*
 * Tests get_versions, which looks for package.xml and the inventory file in a folder, matches
 * package devices against inventory devices, and returns a status plus one InstalledVersion per
 * match. It also tests get_installed_version, which does the matching on documents that are
 * already parsed. Helpers build a UTF-16 package description and a UTF-8 inventory, write them
 * into a fresh TempDir and run get_versions there. LogCapture then checks the debug and main log
 * lines. The cases cover matching by componentID or by the four PCI IDs, missing or unreadable
 * files depending on component type, an unsupported kit, and how the inventory and execution
 * result file names are chosen.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "document_test_support.h"
#include "qr_selfextractable/model/interpreter/installed_version.h"

using doctest::LogCapture;
using doctest::TempDir;
using doctest::utf16;

namespace
{

std::string package(const std::string& component_type, const std::string& devices)
{
    // vendorVersion is fixed at "2.0", and that value appears as the second field of every
    // InstalledVersion these tests expect.
    return utf16("<?xml version=\"1.0\" encoding=\"UTF-16\"?><SoftwareComponent vendorVersion=\"2.0\">"
                 "<ComponentType value=\"" +
                 component_type + "\"/><SupportedDevices>" + devices + "</SupportedDevices></SoftwareComponent>");
}

std::string device(const std::string& attributes, const std::string& name, const std::string& pci = "")
{
    // pci is raw PCIInfo markup placed after the Display. The Display text is what a device is
    // listed under when no inventory can be used.
    return "<Device " + attributes + "><Display lang=\"en\"><![CDATA[" + name + "]]></Display>" + pci + "</Device>";
}

std::string inventory(const std::string& devices)
{
    return "<SVMInventory>" + devices + "</SVMInventory>";
}

std::string inv_device(const std::string& attributes, const std::string& version)
{
    // The Device's display attribute becomes the first InstalledVersion field of a match, and the
    // Application's display and version become the third and fourth.
    return "<Device " + attributes + "><Application display=\"App\" version=\"" + version + "\"/></Device>";
}

// Runs get_versions in a fresh folder holding the given files ("" = absent);
// *folder, when given, receives the folder's path.
VersionResult versions(const std::string& package_bytes, const std::string& inventory_text,
                       std::string* folder = nullptr)
{
    TempDir dir;
    if (folder)
        *folder = dir.path();
    // An empty string means the file is not written at all, so these helpers cannot produce an
    // existing but empty file.
    if (!package_bytes.empty())
        dir.write("package.xml", package_bytes);
    if (!inventory_text.empty())
        dir.write("sp_inv.xml", inventory_text);
    return get_versions(dir.path());
}

} // namespace

TEST(DocumentsInstalledVersion, MatchingByComponentIdAndPciIdentity)
{
    LogCapture log;
    std::string pkg = package("FRMW", device("componentID=\"100\"", "Dev A") + device("componentID=\"100\"", "Dev A2") +
                                          device("componentID=\"200\"", "Dev B",
                                                 "<PCIInfo deviceID=\"10DE\" subDeviceID=\"1\" vendorID=\"8086\" "
                                                 "subVendorID=\"1028\"/>"));
    // B's componentID 999 matches nothing, but its PCI IDs do. "0x10de", "01" and "0x1028" differ
    // in form from the package's "10DE", "1" and "1028". The log shows both sides normalised to
    // 0x10DE_0x01_0x8086_0x1028. C (300) matches no package device and is dropped.
    std::string inv = inventory(inv_device("componentID=\"100\" display=\"A\"", "1.0") +
                                inv_device("componentID=\"999\" display=\"B\" deviceID=\"0x10de\" subDeviceID=\"01\" "
                                           "vendorID=\"8086\" subVendorID=\"0x1028\"",
                                           "1.1") +
                                inv_device("componentID=\"300\" display=\"C\"", "1.2"));
    std::string folder;
    VersionResult r = versions(pkg, inv, &folder);
    EXPECT_EQ(r.status, 0);
    // The device matching two package devices is listed twice.
    ASSERT_EQ(r.installed.size(), 3u);
    // Fields are the inventory device's display, the package vendorVersion, the application
    // display and the installed version.
    EXPECT_EQ(r.installed[0], (InstalledVersion{"A", "2.0", "App", "1.0"}));
    EXPECT_EQ(r.installed[1], r.installed[0]);
    EXPECT_EQ(r.installed[2], (InstalledVersion{"B", "2.0", "App", "1.1"}));
    EXPECT_TRUE(log.debug_has("get_versions() - inv.xml and package.xml exits"));
    EXPECT_TRUE(
        log.debug_has("get_installed_version() - matched the package.xml package id: 100 with inv component id: 100"));
    EXPECT_TRUE(log.debug_has("get_installed_version() - matched the package.xml package id: 0x10DE_0x01_0x8086_0x1028 "
                              "with inv component id: 0x10DE_0x01_0x8086_0x1028"));
    EXPECT_TRUE(log.has({"get_versions() - Begin", "get_invxml_filename() - Begin",
                         "get_invxml_filename() - Inventory filename is: sp_inv.xml", "get_invxml_filename() - End",
                         "get_versions() - Inv xml path is: " + folder + "/sp_inv.xml",
                         "get_versions() - Package xml path is: " + folder + "/package.xml"}));
    // The logged size 3 counts the duplicate entry for device A.
    EXPECT_TRUE(
        log.has({"get_installed_version() - End",
                 "get_versions() - KIT is supported. installed_version vec size is : 3", "get_versions() - End"}));
}

TEST(DocumentsInstalledVersion, PciKeysCompareIgnoringCase)
{
    PackageDescription pkg;
    pkg.vendorVersion = "2";
    pkg.devices.push_back({});
    pkg.devices[0].componentID = 1;
    // The componentIDs differ (1 against 5), so the single match must come from the PCI key. That
    // key differs only in the case of its hex digits ("0xABCD" against "0xabcd").
    pkg.devices[0].pci_infos.push_back({"0xABCD", "0x8086", "0x01", "0x02"});
    InventoryDocument inv;
    InventoryDevice d;
    d.componentID = 5;
    d.deviceID = "0xabcd";
    d.subDeviceID = "0x01";
    d.vendorID = "0x8086";
    d.subVendorID = "0x02";
    inv.devices.push_back(d);
    EXPECT_EQ(get_installed_version(pkg, inv).installed.size(), 1u);
}

TEST(DocumentsInstalledVersion, MissingComponentIdsMatchEachOther)
{
    // Neither side carries a componentID, so both keep the same default and match. The entry takes
    // the inventory display "X".
    VersionResult r = versions(package("FRMW", device("", "No id")), inventory(inv_device("display=\"X\"", "3")));
    EXPECT_EQ(r.status, 0);
    ASSERT_EQ(r.installed.size(), 1u);
    EXPECT_EQ(r.installed[0].device_name, "X");
}

TEST(DocumentsInstalledVersion, NoMatchIsAnUnsupportedKit)
{
    LogCapture log;
    VersionResult r =
        versions(package("FRMW", device("componentID=\"1\"", "A")), inventory(inv_device("componentID=\"2\"", "1")));
    // Status 5 marks no match between the files. The main log also receives the user-facing "not
    // compatible" and "not applied" text.
    EXPECT_EQ(r.status, 5);
    EXPECT_TRUE(r.installed.empty());
    EXPECT_TRUE(log.debug_has("get_versions() - Unsupported KIT"));
    std::string main_log = log.main_log();
    EXPECT_NE(main_log.find("This Update Package is not compatible with your system Configuration\n\n"),
              std::string::npos);
    EXPECT_NE(main_log.find("Update was not applied"), std::string::npos);
}

TEST(DocumentsInstalledVersion, ListsWithoutInventory)
{
    struct Case {
        const char* name;
        std::string component_type;
        std::string inventory; // "" = no sp_inv.xml
        bool listed;
        const char* log_line;
    };
    // Status is 1 in every case. With no inventory file, or with an unreadable one for DRVR or
    // APAC, each package device is listed under its Display name with version "NotAvailable". The
    // "unreadable" inventory is a bare UTF-16LE byte-order mark. For FRMW it yields an empty list
    // and the failed-load log line.
    const Case cases[] = {
        {"no inventory file", "FRMW", "", true, "get_versions() - inv.xml and package.xml exits"},
        {"unreadable inventory, DRVR", "DRVR", "\xFF\xFE", true, "get_versions() - package.xml exits"},
        {"unreadable inventory, APAC", "APAC", "\xFF\xFE", true, "get_versions() - package.xml exits"},
        {"unreadable inventory, FRMW", "FRMW", "\xFF\xFE", false,
         "get_versions() - Failed to load inv.xml or package.xml"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        VersionResult r = versions(
            package(c.component_type, device("componentID=\"1\"", "Dev A") + device("componentID=\"2\"", "Dev B")),
            c.inventory);
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(log.debug_has(c.log_line));
        if (c.listed) {
            ASSERT_EQ(r.installed.size(), 2u);
            EXPECT_EQ(r.installed[0], (InstalledVersion{"Dev A", "2.0", "Dev A", "NotAvailable"}));
            EXPECT_EQ(r.installed[1].device_name, "Dev B");
        } else {
            EXPECT_TRUE(r.installed.empty());
        }
    }
}

TEST(DocumentsInstalledVersion, MissingOrUnusablePackage)
{
    LogCapture log;
    // With no package.xml, nothing is listed even though an inventory exists.
    VersionResult r = versions("", inventory(inv_device("componentID=\"1\"", "1")));
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.installed.empty());
    EXPECT_TRUE(log.debug_has("get_versions() - inv.xml or package.xml doesnt exits"));

    // A package rejected for an invalid value is never used.
    r = versions(utf16("<SoftwareComponent rebootRequired=\"yes\"><SupportedDevices><Device componentID=\"1\"/>"
                       "</SupportedDevices></SoftwareComponent>"),
                 inventory(inv_device("componentID=\"1\"", "1")));
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.installed.empty());
    // An invalid rebootRequired value rejects the package, whether or not an inventory is present.
    r = versions(utf16("<SoftwareComponent rebootRequired=\"yes\"/>"), "");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.installed.empty());

    // A package.xml that exists but cannot be opened, with no inventory.
    LogCapture unreadable_log;
    TempDir dir;
    // A directory named package.xml exists but cannot be read as a file. Neither existence message
    // is logged, yet the function still reaches its End line.
    std::filesystem::create_directory(dir.file("package.xml"));
    r = get_versions(dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.installed.empty());
    EXPECT_FALSE(unreadable_log.debug_has("get_versions() - inv.xml and package.xml exits"));
    EXPECT_FALSE(unreadable_log.debug_has("get_versions() - inv.xml or package.xml doesnt exits"));
    EXPECT_TRUE(unreadable_log.debug_has("get_versions() - End"));
}

TEST(DocumentsInstalledVersion, ResultFileNames)
{
    LogCapture log;
    EXPECT_EQ(get_invxml_filename(), "sp_inv.xml");
    EXPECT_TRUE(log.debug_has("get_invxml_filename() - Inventory filename is: sp_inv.xml"));

    TempDir dir;
    // get_execxml_filename reads PIEConfig.xml from the current directory, so the test moves into
    // the temp folder. The working directory is process-wide, so the old one is restored before
    // the checks.
    char old[4096];
    ASSERT_NE(::getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    // Without PIEConfig.xml the name is "update.xml". An Execution plugin with a CliToFile Output
    // gives that Output, and a plugin lacking it falls back to "update.xml".
    std::string without = get_execxml_filename();
    dir.write("PIEConfig.xml", "<PIEConfig><Plugins><Plugin description='Execution'><CliToFile><Command>p -o r.xml"
                               "</Command><Output>r.xml</Output></CliToFile></Plugin></Plugins></PIEConfig>");
    std::string with = get_execxml_filename();
    dir.write("PIEConfig.xml", "<PIEConfig><Plugins><Plugin description='Execution'/></Plugins></PIEConfig>");
    std::string unnamed = get_execxml_filename();
    ASSERT_EQ(::chdir(old), 0);
    EXPECT_EQ(without, "update.xml");
    EXPECT_EQ(with, "r.xml");
    EXPECT_EQ(unnamed, "update.xml");
    EXPECT_TRUE(log.debug_has("get_execxml_filename() - Exec filename is: r.xml"));
    EXPECT_TRUE(log.debug_has("get_execxml_filename() -End"));
}
