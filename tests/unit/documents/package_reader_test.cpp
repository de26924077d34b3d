/*
 * Tests the package reader, which turns a SoftwareComponent XML document into a
 * PackageDescription. There are three entry points: read_package_file decodes a UTF-16 file,
 * read_package_text takes text, and both apply the brand substitution before parsing;
 * parse_package_description only parses. Each attribute and child is matched by its exact element
 * path from the root, and each child goes to the record most recently appended for its parent.
 * Strict values reject the whole document, while lenient flags never do, and reading stops at the
 * first SoftwareComponent end tag or XML error, keeping what was read so far. The brand record is
 * process-wide state, so the one test that swaps it puts the plain record back.
 */
#include <gtest/gtest.h>

#include <string>

#include "document_test_support.h"
#include "process_records.h"
#include "qr_context_evaluator/document_reader/text_encoding.h"
#include "qr_context_evaluator/document_reader/value_conversions.h"
#include "qr_context_evaluator/package_update_elements/package_reader.h"
#include "qr_lockdown_mgr/qr_pm_module/sebrand_info.h"

using doctest::LogCapture;
using doctest::TempDir;
using doctest::utf16;

namespace
{

// Touches every part of the start and text tables at least once.
const std::string kFullPackage = R"(<?xml version="1.0" encoding="UTF-16"?>
<SoftwareComponent schemaVersion="2.0" releaseID="R1" releaseDate="May 1, 2026" vendorVersion="1.2.3"
    vornVersion="1.2.3A" packageType="LW64" xmlGenVersion="3.0" path="fw.BIN" packageID="P1" dateTime="2026-05-01"
    hashMD5="abc" size="+4096" identifier="id-1" predecessorID="id-0" rebootRequired="true"
    containerPowerCycleRequired="false" signFile="fw.sign" supportsSelectiveUpdate="true"
    disableSupportedSystemDisplay="false" hash="h" hashAlgorithm="SHA256" rebootContext="rc"
    containerPowerCycleContext="pc">
  <Name><Display lang="en"><![CDATA[First name]]></Display><Display lang="de"><![CDATA[Zweiter Name]]></Display></Name>
  <Description><Display lang="en"><![CDATA[Desc <b>&amp;</b> ü]]></Display></Description>
  <InstallInstruction fileName="readme.txt" typeCode="TXT"><Display lang="en"><![CDATA[Install it]]></Display></InstallInstruction>
  <RevisionHistory><Display lang="en"><![CDATA[Fixes]]></Display></RevisionHistory>
  <ImportantInfo URL="http://info"><Display lang="en"><![CDATA[Info]]></Display></ImportantInfo>
  <ExternalAdditionalInfo URL="http://more"><Display lang="en"><![CDATA[More]]></Display></ExternalAdditionalInfo>
  <ComponentType value="FRMW"><Display lang="en"><![CDATA[Firmware]]></Display></ComponentType>
  <LUCategory value="NIC"><Display lang="en"><![CDATA[Network]]></Display></LUCategory>
  <Category value="NI"><Display lang="en"><![CDATA[Net]]></Display></Category>
  <Criticality value="2"/>
  <SupportedDevices>
    <Device componentID="4294967296123" uniqueIdentifiers="u1" embedded="true">
      <Display lang="en"><![CDATA[Adapter A]]></Display>
      <Applicability minVersion="1.0" maxVersion="2.0"/>
      <Applicability maxVersion="3.0"/>
      <PCIInfo deviceID="10de" vendorID="0x10de" subDeviceID="8" subVendorID="0x1028"/>
      <PnPInfo PNPID="pnp" ACPIID="acpi" PnPProductID="prod"/>
      <RollbackInformation rollbackIdentifier="rb" rollbackVolume="vol" fmpWrapperIdentifier="fw"
          fmpWrapperVersion="fv" fmpIdentifier="fi" rollbackTimeout="4294967295" impactsTPMmeasurements="true"
          fieldService="fs" alternateRollbackIdentifier="arb"/>
      <PayloadConfiguration><Image type="FRMW" id="1" version="1.2.3" filename="payload/a.bin" skip="true"/></PayloadConfiguration>
      <OperatingSystem osCode="IGNORED"/>
      <Dependency componentType="DRVR" componentID="7" uniqueIdentifiers="du" version="9.9" prerequisite="yes"
          path="p" releaseID="r" context="c" rebootToContinue="true">
        <Display lang="en"><![CDATA[Driver]]></Display>
        <OperatingSystem osCode="LIN64" suiteMask="3" preinstallationEnvironment="false"><Display lang="en"><![CDATA[Linux]]></Display></OperatingSystem>
        <DepOperatingSystem osCode="WIN"><Display lang="en"><![CDATA[Win]]></Display></DepOperatingSystem>
        <PCIInfo deviceID="1" vendorID="2" subDeviceID="3" subVendorID="4"/>
        <DepPCIInfo deviceID="a" vendorID="b" subDeviceID="c" subVendorID="d"/>
        <PnPInfo PNPID="dp"/>
        <DepBrand key="3" prefix="PE"><Display lang="en"><![CDATA[Edge]]></Display>
          <DepModel systemID="0A1B"><Display lang="en"><![CDATA[R1]]></Display></DepModel>
        </DepBrand>
      </Dependency>
      <SoftDependency componentID="8" rebootToContinue="false"><Display lang="en"><![CDATA[Soft]]></Display></SoftDependency>
    </Device>
    <Device><Display lang="en"><![CDATA[Adapter B]]></Display></Device>
  </SupportedDevices>
  <SupportedSystems display="true">
    <Brand key="3" prefix="PE"><Display lang="en"><![CDATA[Edge]]></Display>
      <Model systemID="0A1B" systemIDType="BIOS"><Display lang="en"><![CDATA[R100]]></Display></Model>
    </Brand>
  </SupportedSystems>
  <SupportedOperatingSystems>
    <OperatingSystem osCode="LIN64" osVendor="V" osArch="x64" osType="LIN64" majorVersion="8" minorVersion="1"
        spMajorVersion="0" spMinorVersion="0" buildNumber="b" revisionNumber="r" preinstallationEnvironment="true"
        suiteMask="4294967295"><Display lang="en"><![CDATA[Linux 8]]></Display></OperatingSystem>
  </SupportedOperatingSystems>
  <UnsupportedOperatingSystems>
    <OperatingSystem osCode="OLD"><Display lang="en"><![CDATA[Old]]></Display></OperatingSystem>
  </UnsupportedOperatingSystems>
  <FMPWrappers><FMPWrapperInformation identifier="f1" name="n" filePathName="fp" driverFileName="d"
      digitalSignature="true" vendorCode="vc" vendorCodeType="vt">
    <Inventory supported="true" source="src"/><Update supported="true" rollback="false"/>
  </FMPWrapperInformation></FMPWrappers>
  <ActivationRules><Rule name="x"/></ActivationRules>
</SoftwareComponent>
<Trailing/>)";

// root_attributes is appended straight after the tag name, so it must start with a space, as in "
// releaseID='R'". With the default, the root has no attributes at all.
std::string wrap(const std::string& inner, const std::string& root_attributes = "")
{
    return "<SoftwareComponent" + root_attributes + ">" + inner + "</SoftwareComponent>";
}

} // namespace

// The same document is read from a little-endian and a big-endian UTF-16 file, each with a byte
// order mark, and both must equal the result of read_package_text on the original text, so
// decoding cannot depend on byte order.
TEST(DocumentsPackage, FullDocumentFromUtf16FileWithByteOrderMark)
{
    TempDir dir;
    // Anything the readers print to stdout is captured and dropped so it does not mix into the
    // test report.
    testing::internal::CaptureStdout();
    std::string err;
    auto le = read_package_file(dir.write("le.xml", utf16(kFullPackage, true)), &err);
    auto be = read_package_file(dir.write("be.xml", utf16(kFullPackage, false)), &err);
    PackageDescription text = read_package_text(kFullPackage);
    testing::internal::GetCapturedStdout();
    // The <Trailing/> element after the root would be extra content for a whole-document parse,
    // but reading stops at the root's end tag, so both file reads still succeed.
    ASSERT_TRUE(le.has_value()) << err;
    ASSERT_TRUE(be.has_value()) << err;
    EXPECT_EQ(*le, text);
    EXPECT_EQ(*be, text);

    const PackageDescription& p = *le;
    EXPECT_TRUE(p.is_populated);
    EXPECT_EQ(p.schemaVersion, "2.0");
    EXPECT_EQ(p.vornVersion, "1.2.3A");
    EXPECT_EQ(p.containerPowerCycleContext, "pc");
    // The size attribute is "+4096": a leading plus sign is accepted for unsigned values.
    EXPECT_EQ(p.size, 4096u);
    EXPECT_TRUE(p.rebootRequired);
    EXPECT_TRUE(p.supportsSelectiveUpdate);
    EXPECT_FALSE(p.containerPowerCycleRequired);
    // Name has an "en" and a "de" Display, and name_text holds the German text, so the summary
    // text follows the last Display with CDATA, not the language.
    EXPECT_EQ(p.name_text, "Zweiter Name");
    // Inside CDATA, "<b>" and "&amp;" stay literal because CDATA is never entity-decoded, and the
    // umlaut arrives as its two UTF-8 bytes after the UTF-16 decode.
    EXPECT_EQ(p.description_text, "Desc <b>&amp;</b> \xC3\xBC");
    ASSERT_EQ(p.Name.displays.size(), 2u);
    EXPECT_EQ(p.Name.displays[0], (Display{"en", "First name"}));
    EXPECT_EQ(p.InstallInstruction.fileName, "readme.txt");
    EXPECT_EQ(p.InstallInstruction.displays.at(0).cdata, "Install it");
    EXPECT_EQ(p.RevisionHistory.displays.at(0).cdata, "Fixes");
    EXPECT_EQ(p.ImportantInfo.URL, "http://info");
    EXPECT_EQ(p.ExternalAdditionalInfo.displays.at(0).cdata, "More");
    EXPECT_EQ(p.ComponentType.value, "FRMW");
    EXPECT_EQ(p.LUCategory.displays.at(0).cdata, "Network");
    EXPECT_EQ(p.Category.value, "NI");

    ASSERT_EQ(p.devices.size(), 2u);
    const Device& d = p.devices[0];
    // The value 4294967296123 is above 2^32, so componentID is held in 64 bits.
    EXPECT_EQ(d.componentID, 4294967296123u);
    EXPECT_TRUE(d.embedded);
    EXPECT_EQ(d.displays.at(0).cdata, "Adapter A");
    EXPECT_EQ(d.Applicability.minVersion, "1.0"); // kept: absent from the second Applicability
    // Both Applicability elements write into one record: each attribute that is present
    // overwrites, so maxVersion ends as the later "3.0".
    EXPECT_EQ(d.Applicability.maxVersion, "3.0");
    ASSERT_EQ(d.pci_infos.size(), 1u);
    // PCI IDs pass through normalize_hex_id: "10de" and "0x10de" both become "0x10DE", and "8" is
    // padded to "0x08".
    EXPECT_EQ(d.pci_infos[0], (PCIInfo{"0x10DE", "0x10DE", "0x08", "0x1028"}));
    EXPECT_TRUE(d.has_pci_info);
    EXPECT_EQ(d.PnPInfo.PnPProductID, "prod");
    // The value 4294967295 is the largest 32-bit unsigned value, and it is accepted for
    // rollbackTimeout.
    EXPECT_EQ(d.RollbackInformation.rollbackTimeout, 4294967295u);
    EXPECT_TRUE(d.RollbackInformation.impactsTPMmeasurements);
    EXPECT_EQ(d.RollbackInformation.alternateRollbackIdentifier, "arb");
    EXPECT_EQ(d.payload_image.filename, "payload/a.bin");
    EXPECT_TRUE(d.payload_image.skip);

    // Every element under Dependency (OperatingSystem, DepOperatingSystem, PCIInfo, DepPCIInfo,
    // PnPInfo, DepBrand) lands on this dependency and not on the device. The device-level
    // OperatingSystem with osCode IGNORED matches no path.
    ASSERT_EQ(d.dependencies.size(), 1u);
    const Dependency& dep = d.dependencies[0];
    EXPECT_EQ(dep.componentID, 7u);
    EXPECT_TRUE(dep.rebootToContinue);
    EXPECT_EQ(dep.context, "c");
    EXPECT_EQ(dep.displays.at(0).cdata, "Driver");
    ASSERT_EQ(dep.operating_systems.size(), 1u);
    EXPECT_EQ(dep.operating_systems[0].suiteMask, 3u);
    EXPECT_EQ(dep.operating_systems[0].displays.at(0).cdata, "Linux");
    EXPECT_EQ(dep.dep_operating_systems.at(0).displays.at(0).cdata, "Win");
    // The single-digit IDs "1" to "4" are padded to two digits, and in the next line "a" to "d"
    // are also upper-cased.
    EXPECT_EQ(dep.pci_infos.at(0), (PCIInfo{"0x01", "0x02", "0x03", "0x04"}));
    EXPECT_EQ(dep.dep_pci_infos.at(0), (PCIInfo{"0x0A", "0x0B", "0x0C", "0x0D"}));
    EXPECT_TRUE(dep.has_pci_info);
    EXPECT_EQ(dep.PnPInfo.PNPID, "dp");
    EXPECT_EQ(dep.dep_brand.key, "3");
    EXPECT_EQ(dep.dep_brand.displays.at(0).cdata, "Edge");
    EXPECT_EQ(dep.dep_brand.dep_models.at(0).systemID, "0A1B");
    EXPECT_EQ(dep.dep_brand.dep_models.at(0).displays.at(0).cdata, "R1");
    ASSERT_EQ(d.soft_dependencies.size(), 1u);
    EXPECT_EQ(d.soft_dependencies[0].componentID, 8u);
    EXPECT_EQ(d.soft_dependencies[0].displays.at(0).cdata, "Soft");
    // The second Device has no componentID, so it keeps the default 0 while still getting its own
    // display.
    EXPECT_EQ(p.devices[1].componentID, 0u);
    EXPECT_EQ(p.devices[1].displays.at(0).cdata, "Adapter B");

    EXPECT_TRUE(p.SupportedSystems.display);
    ASSERT_EQ(p.brands.size(), 1u);
    EXPECT_EQ(p.brands[0].prefix, "PE");
    EXPECT_EQ(p.brands[0].displays.at(0).cdata, "Edge");
    EXPECT_EQ(p.brands[0].models.at(0).systemID, "0A1B");
    EXPECT_EQ(p.brands[0].models.at(0).displays.at(0).cdata, "R100");
    ASSERT_EQ(p.supported_operating_systems.size(), 1u);
    const OperatingSystem& os = p.supported_operating_systems[0];
    EXPECT_EQ(os.revisionNumber, "r");
    EXPECT_TRUE(os.preinstallationEnvironment);
    // suiteMask accepts the full 32-bit range; one more, 4294967296, rejects the document in
    // InvalidStrictValuesRejectTheDocument.
    EXPECT_EQ(os.suiteMask, 4294967295u);
    EXPECT_EQ(os.displays.at(0).cdata, "Linux 8");
    ASSERT_EQ(p.unsupported_operating_systems.size(), 1u);
    EXPECT_EQ(p.unsupported_operating_systems[0].osCode, "OLD");
    EXPECT_TRUE(p.unsupported_operating_systems[0].displays.empty()); // that Display is not captured
    // There is one FMPWrapperInformation record, and its Inventory and Update children fill the
    // nested fields of that record.
    EXPECT_EQ(p.FMPWrapperInformation.vendorCodeType, "vt");
    EXPECT_TRUE(p.FMPWrapperInformation.digitalSignature);
    EXPECT_EQ(p.FMPWrapperInformation.Inventory.source, "src");
    EXPECT_TRUE(p.FMPWrapperInformation.Update.supported);
    EXPECT_FALSE(p.FMPWrapperInformation.Update.rollback);
    EXPECT_TRUE(p.has_activation_rules);
}

// A missing file gives no value, and err receives the operating system's message for the failed
// open.
TEST(DocumentsPackage, ReadPackageFileReportsTheOperatingSystemError)
{
    TempDir dir;
    std::string err;
    EXPECT_FALSE(read_package_file(dir.file("missing.xml"), &err).has_value());
    EXPECT_EQ(err, "No such file or directory");
}

// Display text comes only from CDATA. Plain character data gives an empty cdata, text around a
// section is dropped, and of two separated sections the later one stays, while directly adjacent
// sections are joined. In "second display" the last Display holds plain text, so its cdata is
// empty, yet name_text keeps "1" from the earlier CDATA Display.
TEST(DocumentsPackage, DisplayTextComesOnlyFromCData)
{
    struct Case {
        const char* name;
        std::string name_element;
        std::string cdata; // of the last Name/Display
        std::string name_text;
    };
    const Case cases[] = {
        {"plain text", "<Name><Display lang='en'>plain</Display></Name>", "", ""},
        {"cdata", "<Name><Display lang='en'><![CDATA[a < b]]></Display></Name>", "a < b", "a < b"},
        {"text around cdata", "<Name><Display lang='en'>x<![CDATA[c]]>y</Display></Name>", "c", "c"},
        {"two sections apart", "<Name><Display lang='en'><![CDATA[one]]> <![CDATA[two]]></Display></Name>", "two",
         "two"},
        // Directly adjacent sections are how "]]>" is written inside CDATA: one text.
        {"split section", "<Name><Display lang='en'><![CDATA[a]]]]><![CDATA[>b]]></Display></Name>", "a]]>b", "a]]>b"},
        {"second display", "<Name><Display><![CDATA[1]]></Display><Display>plain</Display></Name>", "", "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PackageDescription p = parse_package_description(wrap(c.name_element));
        // A Display record exists even when its content was plain text, so back() is always valid
        // here.
        ASSERT_FALSE(p.Name.displays.empty());
        EXPECT_EQ(p.Name.displays.back().cdata, c.cdata);
        EXPECT_EQ(p.name_text, c.name_text);
    }
}

// Strict booleans must be exactly "true" or "false": "True", "1" and the empty string reject.
// Strict numbers take an optional "+" followed by decimal digits within the field's range. size is
// 64-bit, so 18446744073709551615 passes and one more fails, while suiteMask is 32-bit. A minus
// sign, a space, an exponent or a lone "+" all reject.
TEST(DocumentsPackage, InvalidStrictValuesRejectTheDocument)
{
    struct Case {
        std::string root_attributes;
        std::string inner;
        bool rejected;
    };
    const Case cases[] = {
        {" rebootRequired='true'", "", false},
        {" rebootRequired='True'", "", true},
        {" rebootRequired='1'", "", true},
        {" supportsSelectiveUpdate=''", "", true},
        {" size='+12'", "", false},
        {" size='18446744073709551615'", "", false},
        {" size='18446744073709551616'", "", true},
        {" size='-1'", "", true},
        {" size=' 1'", "", true},
        {" size='+'", "", true},
        {"", "<SupportedOperatingSystems><OperatingSystem suiteMask='4294967296'/></SupportedOperatingSystems>", true},
        {"", "<SupportedDevices><Device componentID='12x'/></SupportedDevices>", true},
        {"", "<SupportedDevices><Device><RollbackInformation rollbackTimeout='1e3'/></Device></SupportedDevices>",
         true},
        {"",
         "<SupportedDevices><Device><PayloadConfiguration><Image skip='yes'/></PayloadConfiguration></Device>"
         "</SupportedDevices>",
         true},
        {"", "<FMPWrappers><FMPWrapperInformation><Update rollback='FALSE'/></FMPWrapperInformation></FMPWrappers>",
         true},
        // Lenient flags never reject.
        {"", "<SupportedDevices><Device embedded='1'/></SupportedDevices>", false},
        {"", "<SupportedSystems display='TRUE'/>", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.root_attributes + c.inner);
        LogCapture log;
        // Every case has a releaseID and a Name display, so an accepted case comes out populated
        // and is_populated reflects only the strict check.
        PackageDescription p = parse_package_description(
            wrap("<Name><Display><![CDATA[n]]></Display></Name>" + c.inner, " releaseID='R'" + c.root_attributes));
        EXPECT_EQ(p.is_populated, !c.rejected);
        if (c.rejected) {
            // A rejection resets the whole description to its default, not just is_populated, and
            // logs the offending value.
            EXPECT_EQ(p, PackageDescription{});
            EXPECT_NE(log.debug_log().find("Error: invalid value "), std::string::npos);
        }
    }
}

// The lenient flags, Device embedded and SupportedSystems display, only become true for the exact
// text "true". "1", "TRUE", "0" and the empty string all give false without rejecting.
TEST(DocumentsPackage, LenientFlagsAreTrueOnlyForTrue)
{
    for (const char* v : {"true", "1", "0", "TRUE", ""}) {
        SCOPED_TRACE(v);
        PackageDescription p =
            parse_package_description(wrap(std::string("<SupportedDevices><Device embedded='") + v +
                                           "'/></SupportedDevices><SupportedSystems display='" + v + "'/>"));
        EXPECT_EQ(p.devices.at(0).embedded, std::string(v) == "true");
        EXPECT_EQ(p.SupportedSystems.display, std::string(v) == "true");
    }
}

// normalize_hex_id takes an optional lowercase "0x" and hex digits parsed into 64 bits, then
// prints them upper-cased after "0x". Leading zeros are dropped ("0000ABCD" gives "0xABCD"), and a
// single digit is padded to two ("8" gives "0x08"). On failure it prints the parse error to stdout
// and returns "0x0000": the empty string and a bare "0x" count as empty input, "0X", a space or
// "+" are invalid digits, and 17 digits overflow.
TEST(DocumentsPackage, NormalizeHexId)
{
    struct Case {
        const char* in;
        const char* out;
        const char* printed;
    };
    const Case cases[] = {
        {"10de", "0x10DE", ""},
        {"0x10de", "0x10DE", ""},
        {"10DE", "0x10DE", ""},
        {"8", "0x08", ""},
        {"0", "0x00", ""},
        {"0x123", "0x123", ""},
        {"0000ABCD", "0xABCD", ""},
        {"ffffffffffffffff", "0xFFFFFFFFFFFFFFFF", ""},
        {"", "0x0000", "Failed with error : cannot parse integer from empty string\n"},
        {"0x", "0x0000", "Failed with error : cannot parse integer from empty string\n"},
        {"0X10DE", "0x0000", "Failed with error : invalid digit found in string\n"},
        {"10 de", "0x0000", "Failed with error : invalid digit found in string\n"},
        {"+1f", "0x0000", "Failed with error : invalid digit found in string\n"},
        {"10000000000000000", "0x0000", "Failed with error : number too large to fit in target type\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        // stdout is captured because failures are reported only there; successful cases must print
        // nothing.
        testing::internal::CaptureStdout();
        std::string got = normalize_hex_id(c.in);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
        EXPECT_EQ(got, c.out);
    }
}

TEST(DocumentsPackage, PathMatchingIsExact)
{
    // An OperatingSystem directly under Device matches no path.
    PackageDescription p = parse_package_description(
        wrap("<SupportedDevices><Device componentID='1'><OperatingSystem osCode='X'/></Device></SupportedDevices>"));
    // An OperatingSystem directly under Device is neither a supported operating system nor stored
    // on the device, yet the device itself still parses.
    EXPECT_TRUE(p.supported_operating_systems.empty());
    EXPECT_EQ(p.devices.size(), 1u);

    // Element names are case-sensitive; namespace prefixes are dropped.
    p = parse_package_description(wrap("<supporteddevices><Device componentID='1'/></supporteddevices>"));
    EXPECT_TRUE(p.devices.empty());
    // With the prefix stripped, p:SoftwareComponent and p:Device match the unprefixed paths and
    // their attributes are read.
    p = parse_package_description("<p:SoftwareComponent xmlns:p='urn:x' releaseID='R'><p:SupportedDevices>"
                                  "<p:Device componentID='5'/></p:SupportedDevices></p:SoftwareComponent>");
    EXPECT_EQ(p.releaseID, "R");
    ASSERT_EQ(p.devices.size(), 1u);
    EXPECT_EQ(p.devices[0].componentID, 5u);

    // The path keeps working after deep unknown elements and self-closing ones.
    p = parse_package_description(wrap("<A><B><C/></B></A><SupportedDevices><Device componentID='2'/>"
                                       "<X/><Device componentID='3'/></SupportedDevices>"));
    ASSERT_EQ(p.devices.size(), 2u);
    EXPECT_EQ(p.devices[1].componentID, 3u);
}

// Each child goes to the last record appended of its parent's kind. Displays go to the second
// Device, PCIInfo to dependency 22, the soft dependency's children to it rather than to the hard
// dependency, DepModel to the last DepBrand and Model to the last Brand.
TEST(DocumentsPackage, ChildrenAttachToTheMostRecentRecord)
{
    // Two records of each kind, so that a child landing on the first one, or
    // a SoftDependency child landing on the hard dependency, shows.
    PackageDescription p = parse_package_description(
        wrap("<SupportedDevices>"
             "<Device componentID='1'><Dependency componentID='11'/></Device>"
             "<Device componentID='2'><Display><![CDATA[d2a]]></Display><Display><![CDATA[d2b]]></Display>"
             "<Dependency componentID='21'/><Dependency componentID='22'><Display><![CDATA[dep22]]></Display>"
             "<PCIInfo deviceID='22'/></Dependency>"
             "<SoftDependency componentID='23'><OperatingSystem osCode='A'/><OperatingSystem osCode='B'>"
             "<Display><![CDATA[osB]]></Display></OperatingSystem><DepPCIInfo deviceID='23'/>"
             "<DepBrand key='k'><DepModel systemID='m1'/><DepModel systemID='m2'><Display><![CDATA[m2]]></Display>"
             "</DepModel></DepBrand></SoftDependency>"
             "</Device></SupportedDevices>"
             "<SupportedSystems><Brand key='b1'/><Brand key='b2'><Model systemID='s1'/><Model systemID='s2'>"
             "<Display><![CDATA[s2]]></Display></Model></Brand></SupportedSystems>"));
    ASSERT_EQ(p.devices.size(), 2u);
    const Device& first = p.devices[0];
    EXPECT_EQ(first.dependencies.size(), 1u);
    EXPECT_TRUE(first.displays.empty());
    const Device& d = p.devices[1];
    ASSERT_EQ(d.displays.size(), 2u);
    EXPECT_EQ(d.displays[0].cdata, "d2a");
    EXPECT_EQ(d.displays[1].cdata, "d2b");
    ASSERT_EQ(d.dependencies.size(), 2u);
    EXPECT_TRUE(d.dependencies[0].displays.empty());
    // Dependency 21 had no PCI element, so has_pci_info stays false; the flag is set per record
    // when one of its PCI elements is read.
    EXPECT_FALSE(d.dependencies[0].has_pci_info);
    EXPECT_EQ(d.dependencies[1].displays.at(0).cdata, "dep22");
    EXPECT_EQ(d.dependencies[1].pci_infos.at(0).deviceID, "0x22");
    EXPECT_TRUE(d.dependencies[1].has_pci_info);
    ASSERT_EQ(d.soft_dependencies.size(), 1u);
    const SoftDependency& soft = d.soft_dependencies[0];
    EXPECT_EQ(soft.componentID, 23u);
    ASSERT_EQ(soft.operating_systems.size(), 2u);
    EXPECT_TRUE(soft.operating_systems[0].displays.empty());
    EXPECT_EQ(soft.operating_systems[1].displays.at(0).cdata, "osB");
    // The DepPCIInfo of a soft dependency fills dep_pci_infos only, and it still sets
    // has_pci_info.
    EXPECT_TRUE(soft.pci_infos.empty());
    EXPECT_EQ(soft.dep_pci_infos.at(0).deviceID, "0x23");
    EXPECT_TRUE(soft.has_pci_info);
    ASSERT_EQ(soft.dep_brand.dep_models.size(), 2u);
    EXPECT_TRUE(soft.dep_brand.dep_models[0].displays.empty());
    EXPECT_EQ(soft.dep_brand.dep_models[1].displays.at(0).cdata, "m2");
    // The soft dependency's OperatingSystems did not leak into the preceding hard dependency 22.
    EXPECT_TRUE(d.dependencies[1].operating_systems.empty());
    ASSERT_EQ(p.brands.size(), 2u);
    EXPECT_TRUE(p.brands[0].models.empty());
    ASSERT_EQ(p.brands[1].models.size(), 2u);
    EXPECT_TRUE(p.brands[1].models[0].displays.empty());
    EXPECT_EQ(p.brands[1].models[1].displays.at(0).cdata, "s2");
}

// The first SoftwareComponent end tag, even the one nested inside X, ends reading. The Device
// after it and the unclosed <broken> are never parsed, so releaseID survives and no error is
// logged.
TEST(DocumentsPackage, SoftwareComponentEndTagStopsReadingEvenWhenNested)
{
    LogCapture log;
    PackageDescription p = parse_package_description(
        "<SoftwareComponent releaseID='R'><X><SoftwareComponent></SoftwareComponent></X>"
        "<SupportedDevices><Device componentID='1'/></SupportedDevices><broken></SoftwareComponent>");
    EXPECT_EQ(p.releaseID, "R");
    EXPECT_TRUE(p.devices.empty());
    EXPECT_EQ(log.debug_log().find("Error:"), std::string::npos); // the malformed rest is never read

    // Nor is anything after the root element.
    p = parse_package_description("<SoftwareComponent releaseID='R'/><junk");
    EXPECT_EQ(p.releaseID, "R");
    EXPECT_EQ(log.debug_log().find("Error:"), std::string::npos);
}

// These inputs do not populate a description: empty text, a declaration alone, a root with another
// name, a SoftwareComponent without attributes even when it has children, and text that is not
// XML.
TEST(DocumentsPackage, UnpopulatedDocuments)
{
    for (const char* text :
         {"", "<?xml version='1.0'?>", "<?xml version='1.0'?><Other releaseID='R'><Name/></Other>",
          "<SoftwareComponent/>", "<SoftwareComponent><Criticality value='1'/></SoftwareComponent>", "not xml"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(parse_package_description(text).is_populated);
    }
}

// 100000 Device tags inside a comment must create no records and reserve no memory for them. Only
// the Device after the comment counts, and the vector's byte size is bounded by four times the
// input length.
TEST(DocumentsPackage, DeviceTagsInACommentClaimLittleMemory)
{
    std::string text = "<SoftwareComponent releaseID='R'><SupportedDevices><!--";
    for (int i = 0; i < 100000; ++i)
        text += "<Device/>";
    text += "--><Device componentID='7'/></SupportedDevices></SoftwareComponent>";
    PackageDescription p = parse_package_description(text);
    ASSERT_EQ(p.devices.size(), 1u);
    EXPECT_EQ(p.devices[0].componentID, 7u);
    EXPECT_LE(p.devices.capacity() * sizeof(Device), 4 * text.size());
}

// The mismatched </Oops> stops reading. The two Devices read before it and the root's releaseID
// stay, the document stays populated, Device 3 is dropped, and the parser's message is logged.
TEST(DocumentsPackage, MalformedXmlKeepsWhatWasReadBeforeTheError)
{
    LogCapture log;
    PackageDescription p = parse_package_description(
        "<SoftwareComponent releaseID='R'><SupportedDevices><Device componentID='1'/>"
        "<Device componentID='2'></Oops><Device componentID='3'/></SupportedDevices></SoftwareComponent>");
    EXPECT_TRUE(p.is_populated);
    EXPECT_EQ(p.releaseID, "R");
    ASSERT_EQ(p.devices.size(), 2u);
    EXPECT_EQ(p.devices[1].componentID, 2u);
    EXPECT_NE(log.debug_log().find("Error: Opening and ending tag mismatch: Device"), std::string::npos);
}

// Attributes the reader has no field for are logged as "default() <name>", while releaseID is
// known and is not logged. The brand substitution done by read_package_text logs its start and end
// markers, and both must come before the first unlisted-attribute line, so substitution finishes
// before parsing starts.
TEST(DocumentsPackage, LogsUnlistedAttributesAndTheBrandSubstitution)
{
    LogCapture log;
    PackageDescription p = read_package_text(
        "<SoftwareComponent releaseID='R' xmlns:xsi='urn:x' xsi:noNamespaceSchemaLocation='s.xsd'><SupportedSystems>"
        "<Brand key='1'><Model systemID='0A' systemIDType='BIOS'/></Brand></SupportedSystems>"
        "<ActivationRules version='1'/></SoftwareComponent>");
    EXPECT_EQ(p.brands.at(0).models.at(0).systemID, "0A");
    EXPECT_TRUE(log.debug_has("default() systemIDType"));
    EXPECT_TRUE(log.debug_has("default() xsi:noNamespaceSchemaLocation"));
    EXPECT_TRUE(log.debug_has("default() version"));
    EXPECT_EQ(log.debug_log().find("default() releaseID"), std::string::npos);
    std::string debug = log.debug_log();
    size_t start = debug.find(" update_brand_details start\n\n");
    size_t end = debug.find(" update_brand_details end\n\n");
    ASSERT_NE(start, std::string::npos);
    ASSERT_NE(end, std::string::npos);
    EXPECT_LT(start, end);
    EXPECT_LT(end, debug.find("default() systemIDType"));
}

// Covers an external general entity, an external DTD subset, a parameter entity, an entity on a
// network address, and nested internal entities. The file's content must reach neither releaseID
// nor any Display cdata.
TEST(DocumentsPackage, EntitiesAreNeverLoadedOrExpanded)
{
    TempDir dir;
    dir.write("secret.txt", "TOPSECRET");
    const std::string secret = dir.file("secret.txt");
    // l0 is the base text, and the loop below makes each l1 to l9 ten references to the level
    // below, so expanding l9 would need ten to the ninth copies of l0.
    std::string laughs = "<!ENTITY l0 'xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx'>";
    for (int i = 1; i < 10; ++i)
        laughs += "<!ENTITY l" + std::to_string(i) + " '" + [&] {
            std::string s;
            for (int k = 0; k < 10; ++k)
                s += "&l" + std::to_string(i - 1) + ";";
            return s;
        }() + "'>";
    const std::string docs[] = {
        "<!DOCTYPE SoftwareComponent [<!ENTITY s SYSTEM 'file://" + secret +
            "'>]><SoftwareComponent releaseID='R'><Name><Display><![CDATA[x]]>&s;</Display></Name></SoftwareComponent>",
        "<!DOCTYPE SoftwareComponent SYSTEM 'file://" + secret + "'><SoftwareComponent releaseID='R'/>",
        "<!DOCTYPE SoftwareComponent [<!ENTITY % p SYSTEM 'file://" + secret +
            "'> %p;]><SoftwareComponent releaseID='R'/>",
        "<!DOCTYPE SoftwareComponent [<!ENTITY s SYSTEM 'http://127.0.0.1:1/x'>]><SoftwareComponent releaseID='&s;'/>",
        "<!DOCTYPE SoftwareComponent [" + laughs + "]><SoftwareComponent releaseID='&l9;'/>",
    };
    for (const std::string& doc : docs) {
        SCOPED_TRACE(doc.substr(0, 120));
        PackageDescription p = parse_package_description(doc);
        EXPECT_EQ(p.releaseID.find("TOPSECRET"), std::string::npos);
        EXPECT_LT(p.releaseID.size(), 1000u); // no billion laughs
        for (const Display& d : p.Name.displays)
            EXPECT_EQ(d.cdata.find("TOPSECRET"), std::string::npos);
    }
}

// Each input is decoded by decode_utf16_text and then parsed. Parsing may fail or log, but nothing
// may reach stderr, while stdout is captured and dropped.
TEST(DocumentsPackage, HostileBytesPrintNothingOnStderr)
{
    // The explicit lengths keep the embedded nul bytes, which a plain C-string constructor would
    // cut off at the first nul.
    const std::string inputs[] = {
        std::string("\0\0<\0<a/>", 8),
        std::string("\0<\0\0<a/>", 8),
        std::string("\0\0\0<", 4),
        std::string("<\0\0\0", 4),
        "\x4c\x6f\xa7\x94",
        "<?xml version='1.0' encoding='EBCDIC'?><a/>",
        "<a>&#0;</a>",
        "<SoftwareComponent><![CDATA[x",
        "\xff\xfe<\xd8",
    };
    for (const std::string& in : inputs) {
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        parse_package_description(decode_utf16_text(in));
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
}

// A rebranding record with a manufacturer name replaces the brand record. The file and text
// readers put that name into the Display text, while parse_package_description alone leaves the
// original name.
TEST(DocumentsPackage, BrandSubstitutionRunsBeforeParsing)
{
    TempDir dir;
    SEBrandInfo rebranded;
    rebranded.is_initialized = true;
    rebranded.branding_type = SEBTStringRebrand;
    rebranded.manufacturer_name = "Acme";
    replace_brand_info(rebranded);
    const std::string text = "<SoftwareComponent releaseID='R'><Name><Display><![CDATA[Vorn NIC]]></Display></Name>"
                             "</SoftwareComponent>";
    std::string err;
    auto from_file = read_package_file(dir.write("package.xml", utf16(text)), &err);
    PackageDescription from_text = read_package_text(text);
    PackageDescription parsed_only = parse_package_description(text);
    // The plain record is restored before any ASSERT, because a failing ASSERT returns early and
    // would leave the rebranding record for later tests.
    SEBrandInfo plain;
    plain.is_initialized = true;
    replace_brand_info(plain);
    ASSERT_TRUE(from_file.has_value());
    EXPECT_EQ(from_file->name_text, "Acme NIC");
    EXPECT_EQ(from_text.name_text, "Acme NIC");
    EXPECT_EQ(parsed_only.name_text, "Vorn NIC");
}
