/*
 * Runs validate_package end to end on input files in a fresh working directory. write_inputs puts
 * package.xml (as UTF-16), sp_inv.xml and smbios_inv.xml there, and validation runs with
 * kKeepSmbios. Each test then checks the returned status and message, the validation.xml document
 * written to the current directory, the ValidationState left behind, and the log entries. Status 0
 * goes with an applicable package, and 5 goes with a system mismatch or unreadable inputs. The
 * last test checks validation_facts on its own and expects inventoried devices that match no
 * matched device to be reported as left out.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "../documents/document_test_support.h"
#include "current_directory.h"
#include "in_child.h"
#include "log_capture.h"
#include "qr_action_invoker/qr_validation_module/validate_package.h"
#include "qr_action_invoker/qr_validation_module/validation_facts.h"
#include "qr_logger/logger.h"
#include "util/file_io.h"

namespace
{

using testsupport::LogCapture;
using testsupport::TempDir;
// Validation reads and writes the current directory: each test runs in a fresh one.
using testsupport::TempWorkDir;

// The single callback of kKeepSmbios; it answers true on every call.
bool keep_smbios()
{
    return true;
}

// Package with one device, component 200, that has a soft dependency on a DRVR component 300 at
// version 3.0, and one model with systemID 04AB. Its only OS entry has major and minor 0, the
// wildcard that OsStage shows accepting any version of the same vendor, so it accepts the
// inventory's RH x64 9.2. vendorVersion 2.0.1 is the package version that the messages report.
const std::string kPackage = R"(<?xml version="1.0" encoding="UTF-16"?>
<SoftwareComponent schemaVersion="2.0" vendorVersion="2.0.1" packageID="PKG1">
  <ComponentType value="FRMW"><Display lang="en"><![CDATA[Firmware]]></Display></ComponentType>
  <SupportedDevices>
    <Device componentID="200"><Display lang="en"><![CDATA[NIC Controller]]></Display>
      <SoftDependency componentType="DRVR" componentID="300" version="3.0" path="drivers/nic.BIN">
        <Display lang="en"><![CDATA[NIC Driver]]></Display></SoftDependency>
    </Device>
  </SupportedDevices>
  <SupportedSystems><Brand key="1" prefix="PB"><Display lang="en"><![CDATA[PowerBox]]></Display>
    <Model systemID="04AB"><Display lang="en"><![CDATA[R750]]></Display></Model></Brand></SupportedSystems>
  <SupportedOperatingSystems><OperatingSystem osVendor="RH" osArch="x64" majorVersion="0" minorVersion="0"
    spMajorVersion="0" spMinorVersion="0"/></SupportedOperatingSystems>
</SoftwareComponent>
)";

// Installed firmware 1.9.0 on device 200 is older than the package's 2.0.1, which gives the
// "newer" message. Driver 300 at 3.1 is the installed side of the package's soft dependency on
// 3.0.
const std::string kInventory = R"(<?xml version="1.0" encoding="UTF-8"?>
<SVMInventory lang="en">
  <Device componentID="200" display="NIC 1" FQDD="NIC.Slot.1">
    <Application componentType="FRMW" version="1.9.0" display="NIC firmware"/></Device>
  <Device componentID="300" display="NIC driver"><Application componentType="DRVR" version="3.1" display="NIC driver"/></Device>
  <OperatingSystem osVendor="RH" osArch="x64" majorVersion="9" minorVersion="2" spMajorVersion="0" spMinorVersion="0"/>
</SVMInventory>
)";

// The default system id "0x04AB" matches the model's "04AB" because the SystemStage test shows the
// 0x prefix being accepted. ProductName is what the mismatch message names as "Your system".
std::string smbios(const std::string& system_id)
{
    return R"(<?xml version="1.0" encoding="UTF-8"?><SMBIOSInventory BiosVersion="2.1.3" SystemId=")" + system_id +
           R"(" ServiceTag="ABC1234" ProductName="PowerBox R750" VendorName="Vorn" OEMName="Vorn"></SMBIOSInventory>)";
}

// These are the file names validate_package reads from the current directory. Passing another
// system_id is how a test forces a system mismatch.
void write_inputs(const TempDir& dir, const std::string& system_id = "0x04AB")
{
    dir.write("package.xml", doctest::utf16(kPackage));
    dir.write("sp_inv.xml", kInventory);
    dir.write("smbios_inv.xml", smbios(system_id));
}

const ValidationEnvironment kKeepSmbios{&keep_smbios};

TEST(ValidatePackage, NewerVersionIsApplicable)
{
    LogCapture logs;
    TempWorkDir folder;
    write_inputs(folder.dir());
    ValidationState state;
    // A fresh ValidationState is used so that everything checked afterwards comes from this run.
    ValidationResult r = validate_package(state, kKeepSmbios);

    const std::string message = " The version of this Update Package is newer than the currently installed version. "
                                "\n   Software application name: NIC firmware \n   Package version: 2.0.1 \n   "
                                "Installed version: 1.9.0";
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.message, message);
    // The OperatingSystem element echoes the matched package entry (0.0, empty buildNumber), not
    // the running 9.2. TargetCompareState is 1 here, with a newer package, and -1 in the
    // unreadable-input test.
    EXPECT_EQ(util::read_file("validation.xml").value_or(""),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<SVMValidation lang=\"en\">\n"
              "  <System systemID=\"0x04AB\"/>\n"
              "  <OperatingSystem buildNumber=\"\" spMinorVersion=\"0\" spMajorVersion=\"0\" minorVersion=\"0\" "
              "majorVersion=\"0\" osArch=\"x64\" osVendor=\"RH\"/>\n"
              "  <Device display=\"NIC 1\" componentID=\"200\">\n"
              "    <Application display=\"NIC firmware\" version=\"1.9.0\" componentType=\"FRMW\">\n"
              "      <Package version=\"1.9.0\"/>\n"
              "    </Application>\n"
              "    <Validation result=\"true\" type=\"info\">\n"
              "      <Message>" +
                  message +
                  "</Message>\n"
                  "    </Validation>\n"
                  "  </Device>\n"
                  "  <TargetCompareState>1</TargetCompareState>\n"
                  "</SVMValidation>\n");
    // Only device 200 is matched: the driver 300 is referenced by the package only as a
    // dependency, not as a supported device.
    ASSERT_EQ(state.matched_devices.size(), 1u);
    EXPECT_EQ(state.matched_devices[0].inventory_device.componentID, 200u);
    EXPECT_EQ(state.smbios.product_name, "PowerBox R750");
    EXPECT_TRUE(logs.has_entry("package validation started"));
    EXPECT_TRUE(logs.has({"Device Validation Successfull", "device_check started ", "Soft dependency check"}));
    EXPECT_TRUE(logs.has_entry("dependency check done"));
    EXPECT_TRUE(logs.has_entry("BiosVersion: 2.1.3, SystemId: 0x04AB, ServiceTag: ABC1234, ProductName: PowerBox "
                               "R750, VendorName: Vorn, OEMName: Vorn"));

    // The device results, handed to the log, reach the update-result section,
    // and the package log carries the document and the message, tagged.
    logger_set_device_results(r.device_results);
    log_update_result(0);
    const std::string main = logs.main_log();
    EXPECT_NE(main.find("Update complete\n\nDevice: NIC Controller\n\nApplication: NIC firmware\n\nPrevious version: "
                        "1.9.0\n\nNew version: 2.0.1\n\n"),
              std::string::npos)
        << main;
    const std::string package_log = util::read_file(logger_package_log_path()).value_or("");
    EXPECT_NE(package_log.find("<< PACKAGE LOG >><?xml version=\"1.0\""), std::string::npos);
    EXPECT_NE(package_log.find("<< PACKAGE LOG >>" + message + "\n\n"), std::string::npos);
}

TEST(ValidatePackage, SystemMismatchNamesTheSupportedSystems)
{
    LogCapture logs;
    TempWorkDir folder;
    // System id 0x0999 matches no model, while ProductName stays "PowerBox R750".
    write_inputs(folder.dir(), "0x0999");
    ValidationState state;
    ValidationResult r = validate_package(state, kKeepSmbios);
    // The supported list is every collected name followed by a space: {"PowerBox", "R750"} gives
    // "PowerBox R750 " with a trailing space.
    const std::string message = "This Update Package is not compatible with your system.\n\nYour system: PowerBox "
                                "R750\n\nSystem(s) supported by this package: PowerBox R750 ";
    EXPECT_EQ(r.status, 5);
    EXPECT_EQ(r.message, message);
    // The document holds only System and the failed qualification, with no OperatingSystem, Device
    // or TargetCompareState element.
    EXPECT_EQ(util::read_file("validation.xml").value_or(""), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                                              "<SVMValidation lang=\"en\">\n"
                                                              "  <System systemID=\"0x0999\"/>\n"
                                                              "  <Validation result=\"false\" type=\"qualification\">\n"
                                                              "    <Message>" +
                                                                  message +
                                                                  "</Message>\n"
                                                                  "  </Validation>\n"
                                                                  "</SVMValidation>\n");
    EXPECT_TRUE(logs.has({"System Validation Failed", "Validation error "}));
    EXPECT_TRUE(logs.has_entry("Product_name : PowerBox R750, Display list PowerBox R750 "));
}

TEST(ValidatePackage, UnreadableInputsFailWithoutStopping)
{
    LogCapture logs;
    // No inputs are written, so all three reads fail, which is the count of 3 checked below.
    TempWorkDir folder;
    ValidationState state;
    // Pre-set so the test can show that a failed package read leaves the existing description
    // untouched.
    state.package.vendorVersion = "kept"; // a description already held survives a failed read
    ValidationResult r = validate_package(state, kKeepSmbios);
    EXPECT_EQ(r.status, 5);
    EXPECT_EQ(r.message, "This Update Package is not compatible with your system configuration..");
    EXPECT_EQ(state.package.vendorVersion, "kept");
    // One "Failed to open file" entry is logged for each missing input file.
    EXPECT_EQ(logs.count("Failed to open file with error No such file or directory"), 3u) << logs.debug_log();
    EXPECT_TRUE(logs.has({"Bios info not available", "System Validation Failed", "Validation error "}));
    // With no SMBIOS read, systemID is empty, and TargetCompareState is -1.
    EXPECT_EQ(util::read_file("validation.xml").value_or(""),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<SVMValidation lang=\"en\">\n"
              "  <System systemID=\"\"/>\n"
              "  <Validation result=\"false\" type=\"qualification\">\n"
              "    <Message>This Update Package is not compatible with your system configuration..</Message>\n"
              "  </Validation>\n"
              "  <TargetCompareState>-1</TargetCompareState>\n"
              "</SVMValidation>\n");
}

TEST(ValidatePackage, DocumentThatCannotBeCreated)
{
    LogCapture logs;
    TempWorkDir folder;
    write_inputs(folder.dir());
    // A directory named validation.xml makes creating the document fail while the inputs stay
    // readable.
    ASSERT_EQ(::mkdir("validation.xml", 0755), 0);
    ValidationState state;
    ValidationResult r = validate_package(state, kKeepSmbios);
    // Failing to write the document does not change the result: status stays 0, and the message is
    // empty.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.message, "");
    EXPECT_TRUE(logs.has_entry("Failed to read validation.xml Is a directory")) << logs.debug_log();
    // The update-result section still gets the device.
    logger_set_device_results(r.device_results);
    log_update_result(0);
    EXPECT_NE(logs.main_log().find("Device: NIC Controller"), std::string::npos);
}

// A document the disk takes only in part is no document: it would be read
// later (activation rules) as if it were whole.
TEST(ValidatePackage, DocumentThatCannotBeWrittenWhole)
{
    TempWorkDir folder;
    write_inputs(folder.dir());
    // The file-size limit is set inside a child process so it does not reach the test runner; the
    // lambda's return value is the code checked below.
    const int rc = testsupport::in_child([] {
        LogCapture logs; // the log files cannot grow either
        ::signal(SIGXFSZ, SIG_IGN);
        // 120 bytes is far less than the document. With SIGXFSZ ignored, writes past the limit
        // fail with an error instead of ending the process.
        const struct rlimit small = {120, 120};
        // Code 10 keeps a failed setrlimit apart from a validation failure.
        if (::setrlimit(RLIMIT_FSIZE, &small) != 0)
            return 10;
        ValidationState state;
        const ValidationResult r = validate_package(state, kKeepSmbios);
        // Code 11 means a message came back although the document was cut short.
        if (!r.message.empty())
            return 11;
        // Code 12 means a validation.xml was left on disk, so 0 requires both an empty message and
        // no file.
        return ::access("validation.xml", F_OK) == 0 ? 12 : 0;
    });
    EXPECT_EQ(rc, 0);
}

// Devices left out of the run: every inventoried device equal to no matched
// one, whichever fields tell them apart.
TEST(ValidationFacts, LeftOutDevicesAreTheFilteredAndTheUnmatched)
{
    // Devices built here differ in FQDD, display and componentID, and all other fields keep their
    // defaults.
    auto device = [](const char* fqdd, uint64_t component) {
        InventoryDevice d;
        d.FQDD = fqdd;
        d.componentID = component;
        d.display = fqdd;
        return d;
    };
    const InventoryDevice matched = device("NIC.1", 200);
    // Equal to matched except in bus, so it must count as a different, unmatched device.
    InventoryDevice other_bus = matched;
    other_bus.bus = 3;
    const std::vector<InventoryDevice> inventoried = {matched, device("NIC.2", 201), matched, other_bus,
                                                      device("Disk.1", 7)};
    ValidationState state;
    // Lower-case filter entries: NIC.1 and NIC.2 pass, and Disk.1 is filtered out.
    state.fqdd_filter = {"nic.1", "nic.2"};
    state.matched_devices.push_back({Device{}, matched});
    const ValidationFacts facts = validation_facts(state, inventoried, 0, "");

    std::vector<std::string> seen;
    for (const run_facts::LeftOutDevice& d : facts.left_out)
        seen.push_back(d.fqdd + " " + d.reason);
    // Traced: the first NIC.1 and its duplicate equal the matched device and are skipped. NIC.2
    // passes the filter but is unmatched. other_bus is reported as NIC.1 not-matched. Disk.1 is
    // outside the filter. The order follows the inventoried list.
    EXPECT_EQ(seen, (std::vector<std::string>{"NIC.2 not-matched", "NIC.1 not-matched", "Disk.1 filtered-by-su"}));
    EXPECT_EQ(facts.stage, "dependencies");
    ASSERT_EQ(facts.devices.size(), 1u);
    EXPECT_EQ(facts.devices[0].fqdd, "NIC.1");
}

} // namespace
