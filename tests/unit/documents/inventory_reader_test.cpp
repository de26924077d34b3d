/*
 * Tests the inventory reader, which turns an SVMInventory document in UTF-8 into an
 * InventoryDocument, and the SMBIOS reader, which keeps only the root element's attributes of an
 * SMBIOSInventory document. Both log unknown attributes as "default() <name>". On broken XML they
 * log the error and keep what was already read instead of failing. The cases fix lenient and
 * strict value rules, PCI ID normalisation, where reading stops, memory use for tag-like text, and
 * that the process-wide brand info rewrites the text before parsing.
 */
#include <gtest/gtest.h>

#include <string>

#include "document_test_support.h"
#include "process_records.h"
#include "qr_context_evaluator/inventory/inventory_reader.h"
#include "qr_context_evaluator/inventory/smbios_reader.h"
#include "qr_lockdown_mgr/qr_pm_module/sebrand_info.h"

using doctest::LogCapture;
using doctest::TempDir;

namespace
{

// Edge values in this document: componentInstance "x" and componentID "huge" fall back to 0, and
// Display text is never stored. A second System overwrites only the attributes it repeats. Message
// ids "abc" and "65536" give 0, and "+3" gives 3.
const std::string kInventory = R"(<?xml version="1.0" encoding="UTF-8"?>
<SVMInventory lang="en" schemaVersion="1.0" timeStamp="2026-05-01T10:00:00" inventoryCollectorVersion="2.1"
    inventoryCollectorName="demo">
  <Device bus="3" device="0" function="1" componentID="25227" display="Demo 10GbE" vendorID="8086" deviceID="0x1572"
      subDeviceID="0006" subVendorID="1028" acpiID="a" pnpID="p" pnpProductID="pp" uniqueIdentifier="u"
      componentInstance="x" FQDD="NIC.Slot.1-1" enum="e" context="ctx" componentCategory="cat" extra="1">
    <Display lang="en"><![CDATA[Not kept]]></Display>
    <Display lang="de">also not kept</Display>
    <Application componentType="FRMW" version="1.0.0" display="Demo firmware" subComponentID="s"
        impactsTPMmeasurements="true" context="actx"/>
    <Application version="1.0.1"/>
  </Device>
  <Device componentID="huge" display="Second"><Application componentType="DRVR" impactsTPMmeasurements="1"/></Device>
  <OperatingSystem osCode="LIN64" osVendor="V" majorVersion="8" suiteMask="+2" preinstallationEnvironment="false"/>
  <System systemID="0A1B" display="R100" systemIDType="BIOS" serviceTag="ABC1234" name="srv" context="sys"/>
  <System serviceTag="XYZ"/>
  <SPStatus result="false">
    <Message id="7">Inventory &amp; done</Message>
    <Message id="abc"/>
    <Message id="65536"><![CDATA[cdata is not stored]]></Message>
    <Message id="+3">a<!-- split -->b</Message>
  </SPStatus>
</SVMInventory>)";

// A rejected parse fails the current test through EXPECT. It then returns an empty document so the
// caller's checks still run, against defaults.
InventoryDocument parse(const std::string& text)
{
    std::string err;
    auto doc = parse_inventory_document(text, &err);
    EXPECT_TRUE(doc.has_value()) << err;
    return doc.value_or(InventoryDocument{});
}

} // namespace

TEST(DocumentsInventory, FullDocument)
{
    TempDir dir;
    LogCapture log;
    std::string err;
    auto doc = read_inventory_document(dir.write("sp_inv.xml", kInventory), &err);
    ASSERT_TRUE(doc.has_value()) << err;
    EXPECT_EQ(doc->inventoryCollectorName, "demo");
    EXPECT_EQ(doc->timeStamp, "2026-05-01T10:00:00");
    ASSERT_EQ(doc->devices.size(), 2u);
    const InventoryDevice& d = doc->devices[0];
    EXPECT_EQ(d.bus, 3u);
    EXPECT_EQ(d.function, 1u);
    EXPECT_EQ(d.componentInstance, 0u); // lenient
    EXPECT_EQ(d.componentID, 25227u);
    // Present PCI IDs are normalised to a 0x prefix. For example "8086" becomes "0x8086" and
    // "0006" becomes "0x06", while "0x1572" stays as it is.
    EXPECT_EQ(d.vendorID, "0x8086");
    EXPECT_EQ(d.deviceID, "0x1572");
    EXPECT_EQ(d.subDeviceID, "0x06");
    EXPECT_EQ(d.subVendorID, "0x1028");
    EXPECT_EQ(d.FQDD, "NIC.Slot.1-1");
    EXPECT_EQ(d.enum_, "e");
    EXPECT_EQ(d.componentCategory, "cat");
    ASSERT_EQ(d.displays.size(), 2u);
    EXPECT_EQ(d.displays[0], (Display{"en", ""}));
    EXPECT_EQ(d.displays[1], (Display{"de", ""}));
    EXPECT_EQ(d.application.componentType, "FRMW"); // the second Application overwrites only version
    EXPECT_EQ(d.application.version, "1.0.1");
    EXPECT_EQ(d.application.display, "Demo firmware");
    EXPECT_EQ(d.application.context, "actx");
    EXPECT_TRUE(d.application.impactsTPMmeasurements);
    // impactsTPMmeasurements="1" gives false, because only "true" counts.
    EXPECT_EQ(doc->devices[1].componentID, 0u);
    EXPECT_FALSE(doc->devices[1].application.impactsTPMmeasurements);
    EXPECT_EQ(doc->devices[1].vendorID, ""); // absent: not normalised
    ASSERT_EQ(doc->operating_systems.size(), 1u);
    // suiteMask "+2" is accepted as 2.
    EXPECT_EQ(doc->operating_systems[0].suiteMask, 2u);
    EXPECT_EQ(doc->System.systemID, "0A1B");
    // The second System repeats only serviceTag, so systemID and context from the first remain.
    EXPECT_EQ(doc->System.serviceTag, "XYZ");
    EXPECT_EQ(doc->System.context, "sys");
    EXPECT_FALSE(doc->result);
    ASSERT_EQ(doc->status_messages.size(), 4u);
    EXPECT_EQ(doc->status_messages[0], (StatusMessage{7, "Inventory & done"}));
    EXPECT_EQ(doc->status_messages[1], (StatusMessage{0, ""}));
    EXPECT_EQ(doc->status_messages[2], (StatusMessage{0, ""}));
    // For "a<!-- split -->b" only the text after the comment survives. CDATA text is dropped, as
    // message 2 shows.
    EXPECT_EQ(doc->status_messages[3], (StatusMessage{3, "b"}));
    // The unknown Device attribute "extra" is logged rather than rejected.
    EXPECT_TRUE(log.debug_has("default() extra"));
}

TEST(DocumentsInventory, SPStatusResult)
{
    struct Case {
        const char* status;
        bool result;
    };
    // result is true when SPStatus or its result is absent, or when it is exactly "true". "TRUE",
    // "1" and any other value give false.
    const Case cases[] = {
        {"", true},
        {"<SPStatus/>", true},
        {"<SPStatus result='true'/>", true},
        {"<SPStatus result='false'/>", false},
        {"<SPStatus result='FALSE'/>", false},
        {"<SPStatus result='TRUE'/>", false},
        {"<SPStatus result='1'/>", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        EXPECT_EQ(parse(std::string("<SVMInventory>") + c.status + "</SVMInventory>").result, c.result);
    }
}

TEST(DocumentsInventory, ReadingStopsAtTheRootOrASoftwareComponentEndTag)
{
    // Reading ends at any SoftwareComponent end tag, even a nested empty element, and at the
    // root's end. Devices after either point are ignored.
    InventoryDocument doc = parse("<SVMInventory><Device componentID='1'/><X><SoftwareComponent/></X>"
                                  "<Device componentID='2'/></SVMInventory>");
    EXPECT_EQ(doc.devices.size(), 1u);
    doc = parse("<SVMInventory><Device componentID='1'/></SVMInventory><Device componentID='2'/>");
    EXPECT_EQ(doc.devices.size(), 1u);
}

TEST(DocumentsInventory, MalformedXmlKeepsWhatWasRead)
{
    LogCapture log;
    // The second device was started before the cut, so it is kept. The error goes only to the
    // debug log.
    InventoryDocument doc = parse("<SVMInventory><Device componentID='1'/><Device componentID='2'><SPStatus");
    ASSERT_EQ(doc.devices.size(), 2u);
    EXPECT_NE(log.debug_log().find("Error: "), std::string::npos);
}

TEST(DocumentsInventory, ErrorFarIntoALargeDocumentKeepsEveryDeviceBeforeIt)
{
    // The broken attribute sits in device 301, after 300 devices with non-ASCII displays and
    // newline, no, or CRLF separators. All 301 devices survive, and only the broken one loses its
    // display.
    for (const char* separator : {"\n", "", "\r\n"}) {
        SCOPED_TRACE(testing::PrintToString(separator));
        std::string text = "<SVMInventory>";
        for (int i = 1; i <= 300; ++i)
            text += "<Device componentID='" + std::to_string(i) + "' display='Gerät " + std::to_string(i) + "'/>" +
                    separator;
        InventoryDocument doc = parse(text + "<Device componentID='301'><Bad attr=></Device></SVMInventory>");
        ASSERT_EQ(doc.devices.size(), 301u);
        EXPECT_EQ(doc.devices.back().componentID, 301u);
        EXPECT_EQ(doc.devices.back().display, "");
        EXPECT_EQ(doc.devices[299].display, "Gerät 300");
    }
}

// Device tags that are not elements (in a comment, in CDATA, on another path)
// must not make the reader claim memory far beyond the document's own size.
TEST(DocumentsInventory, TagsThatAreNotDevicesClaimLittleMemory)
{
    // 100000 copies of the 9-byte "<Device/>" make 900000 bytes of tag-like text, none of it a
    // real Device element.
    std::string fake;
    for (int i = 0; i < 100000; ++i)
        fake += "<Device/>";
    for (const std::string& text : {"<SVMInventory><!--" + fake + "--></SVMInventory>",
                                    "<SVMInventory><x><![CDATA[" + fake + "]]></x></SVMInventory>",
                                    "<SVMInventory><Other>" + fake + "</Other></SVMInventory>"}) {
        SCOPED_TRACE(text.substr(0, 30));
        std::string err;
        std::optional<InventoryDocument> doc = parse_inventory_document(text, &err);
        ASSERT_TRUE(doc.has_value()) << err;
        EXPECT_TRUE(doc->devices.empty());
        // Reserved capacity times element size bounds the memory claimed. With no devices kept,
        // any large reservation could only come from counting the raw tags.
        EXPECT_LE(doc->devices.capacity() * sizeof(InventoryDevice), 4 * text.size());
    }
}

TEST(DocumentsInventory, ReadFailures)
{
    TempDir dir;
    LogCapture log;
    std::string err;
    EXPECT_FALSE(read_inventory_document(dir.file("none.xml"), &err).has_value());
    EXPECT_TRUE(log.debug_has("Failed to read inventory No such file or directory"));

    // A UTF-16 inventory is not UTF-8.
    EXPECT_FALSE(read_inventory_document(dir.write("u16.xml", doctest::utf16("<SVMInventory/>")), &err).has_value());
    // A UTF-16 inventory is rejected as a whole rather than read leniently.
    EXPECT_TRUE(log.debug_has("Failed to read inventory stream did not contain valid UTF-8"));

    // An invalid strict value of an OperatingSystem entry rejects the document.
    EXPECT_FALSE(
        read_inventory_document(
            dir.write("os.xml", "<SVMInventory><OperatingSystem preinstallationEnvironment='no'/></SVMInventory>"),
            &err)
            .has_value());
    // A strict attribute's error text is returned through err.
    EXPECT_EQ(err, "invalid value \"no\" for attribute preinstallationEnvironment");
}

TEST(DocumentsSmbios, ReadsTheRootAttributes)
{
    TempDir dir;
    LogCapture log;
    std::string err;
    auto info = read_smbios_inventory(
        dir.write("smbios_inv.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><SMBIOSInventory BiosVersion=\"2.1.0\" "
                                    "SystemId=\"0A1B\" ServiceTag=\"ABC1234\" ProductName=\"R100\" OEMName=\"Vorn\" "
                                    "VendorName=\"Vorn Inc.\" Extra=\"x\"><Child/>text</SMBIOSInventory><After/>"),
        &err);
    ASSERT_TRUE(info.has_value()) << err;
    // Fields are bios version, system id, service tag, product name, OEM name and vendor name. The
    // Extra attribute, the child and the text are not kept.
    EXPECT_EQ(*info, (SMBIOSInformation{"2.1.0", "0A1B", "ABC1234", "R100", "Vorn", "Vorn Inc."}));
    EXPECT_TRUE(log.debug_has("default() Extra"));
    // The Child element is logged as an invalid node, and character data as a "default()" entry.
    EXPECT_TRUE(log.debug_has("Invalid node"));
    EXPECT_TRUE(log.debug_has("default()"));
    EXPECT_EQ(log.debug_log().find("Error:"), std::string::npos); // stopped before the extra root

    EXPECT_FALSE(read_smbios_inventory(dir.file("missing.xml"), &err).has_value());
    EXPECT_EQ(err, "No such file or directory");
    // A root with no attributes gives an all-empty result.
    EXPECT_EQ(parse_smbios_inventory("<SMBIOSInventory/>"), SMBIOSInformation{});
}

TEST(DocumentsInventory, BrandSubstitutionRunsBeforeParsing)
{
    TempDir dir;
    SEBrandInfo rebranded;
    rebranded.is_initialized = true;
    rebranded.branding_type = SEBTStringRebrand;
    rebranded.manufacturer_name = "Acme";
    // Brand info is process-wide. A plain initialised value is restored before the ASSERT below,
    // so a failure cannot leave the substitution active for later tests. With string rebranding,
    // the manufacturer name in the device display is replaced by manufacturer_name before parsing.
    replace_brand_info(rebranded);
    std::string err;
    auto doc = read_inventory_document(
        dir.write("inv.xml", "<SVMInventory><Device display='Vorn NIC'/></SVMInventory>"), &err);
    SEBrandInfo plain;
    plain.is_initialized = true;
    replace_brand_info(plain);
    ASSERT_TRUE(doc.has_value()) << err;
    EXPECT_EQ(doc->devices.at(0).display, "Acme NIC");
}

TEST(DocumentsSmbios, DebugEntriesOfTheEventLoop)
{
    struct Case {
        const char* text;
        size_t defaults; // "default()" entries: document start, character data, comments, PIs, document end
        bool invalid_node;
        bool error;
    };
    const Case cases[] = {
        {"<SMBIOSInventory BiosVersion='1'/>", 1, false, false},
        {"<?xml version='1.0'?><SMBIOSInventory/>", 1, false, false},
        {"<SMBIOSInventory>t<!--c--><?pi x?></SMBIOSInventory>", 4, false, false},
        {"<Other/>", 2, true, false},
        {"", 0, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        LogCapture log;
        parse_smbios_inventory(c.text);
        EXPECT_EQ(log.count("default()"), c.defaults);
        EXPECT_EQ(log.debug_has("Invalid node"), c.invalid_node);
        EXPECT_EQ(log.debug_log().find("Error: ") != std::string::npos, c.error);
    }
}

TEST(DocumentsSmbios, MalformedFileKeepsWhatWasReadInsteadOfFailing)
{
    TempDir dir;
    LogCapture log;
    std::string err;
    // Not UTF-8 (a Latin-1 byte in a value): a reader error, not a read failure.
    auto info = read_smbios_inventory(dir.write("latin1.xml", "<SMBIOSInventory BiosVersion=\"A\xE9\"/>"), &err);
    ASSERT_TRUE(info.has_value()) << err;
    EXPECT_EQ(*info, SMBIOSInformation{});
    EXPECT_NE(log.debug_log().find("Error: "), std::string::npos);

    // Cut off after the root's start tag: its attributes are kept.
    info =
        read_smbios_inventory(dir.write("cut.xml", "<SMBIOSInventory BiosVersion=\"2.1.0\" SystemId=\"0A1B\">"), &err);
    ASSERT_TRUE(info.has_value()) << err;
    EXPECT_EQ(info->bios_version, "2.1.0");
    EXPECT_EQ(info->system_id, "0A1B");
}
