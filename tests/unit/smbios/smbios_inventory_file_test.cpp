// The flat functions: smbios_inv.xml, the manufacturer name, and the
// diagnostic log they open when "kitdebuglog" is present.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "current_directory.h"
#include "qr_QRBaseUtils/DiagnosticLog.h"
#include "qr_QRBaseUtils/SMBIOSInventory.h"
#include "qr_platform.h"
#include "smbios_test_support.h"

using namespace smbiosgen;
using qrtest::TempDir;
using smbiostest::sources_in;
using smbiostest::write_bytes;

namespace
{

// Every expected document starts with this head; the attributes follow, then "></SMBIOSInventory>"
// and a newline.
const std::string kHead = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><SMBIOSInventory ";

// Installs table behind a valid sysfs entry point in dir and makes dir the source of every inventory.
SMBIOSSources sysfs_sources(const TempDir& dir, const Bytes& table)
{
    SMBIOSSources s = sources_in(dir);
    // The entry point is written to describe a table of exactly the table's length.
    write_bytes(s.entryPointPath, entry_point_3(static_cast<uint32_t>(table.size()), 0x7FFF0000));
    write_bytes(s.tablePath, table);
    return s;
}

} // namespace

TEST(SMBIOSInventoryFileTest, WritesOneLineWithTheValuesPresent)
{
    struct Case {
        const char* name;
        Bytes table;
        std::string expected;
    };
    // The attributes come in a fixed order, and any value not found is left out. The third case
    // shows that VendorName comes from the BIOS structure's vendor, "A&B", not from manufacturer
    // "M". A serial string number of 0 drops ServiceTag. Quotes, ampersand, angle brackets and tab
    // become entities, and each of the two bytes after S becomes a replacement character.
    const Case cases[] = {
        {"all six values", vorn_table(0xFE, 0x04AB),
         kHead + "BiosVersion= \"2.1.3\" SystemId= \"0x04AB\" ServiceTag= \"ABC1234\" ProductName= \"PowerBox R750\" "
                 "VendorName= \"Vorn Inc.\" OEMName= \"Vorn System\" ></SMBIOSInventory>\n"},
        {"serial string number 0, other maker",
         concat({bios_information("Other", "A07"), system_information("Other Corp", "Box", "unused", 0),
                 oem_strings({"Other OEM"}), revision(0x8C, 0), end_of_table()}),
         kHead + "BiosVersion= \"A07\" ProductName= \"Box\" VendorName= \"Other\" OEMName= \"Other OEM\" "
                 "></SMBIOSInventory>\n"},
        {"characters that would break the document",
         concat({bios_information("A&B", "1\"2"),
                 system_information("M", "<Box>\t1",
                                    "S\x01"
                                    "\xE9"),
                 end_of_table()}),
         kHead +
             "BiosVersion= \"1&quot;2\" ServiceTag= \"S\xEF\xBF\xBD\xEF\xBF\xBD\" ProductName= \"&lt;Box&gt;&#x9;1\" "
             "VendorName= \"A&amp;B\" ></SMBIOSInventory>\n"},
        {"table without the wanted structures", concat({oem_strings({}), end_of_table()}),
         kHead + "></SMBIOSInventory>\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        // The sources and the working folder are redirected only for this iteration, so
        // CreateSMBIOSInventoryFile writes smbios_inv.xml into dir.
        smbiostest::ScopedSources sources(sysfs_sources(dir, c.table));
        testsupport::CurrentDirectory cwd(dir.path());
        EXPECT_TRUE(CreateSMBIOSInventoryFile());
        EXPECT_EQ(qrtest::slurp("smbios_inv.xml"), c.expected);
    }
}

TEST(SMBIOSInventoryFileTest, WithoutAnySourceWritesTheBareDocument)
{
    TempDir dir;
    smbiostest::ScopedSources sources(sources_in(dir));
    testsupport::CurrentDirectory cwd(dir.path());
    // The earlier, longer file must leave no tail behind once the new document is written.
    qrtest::spit("smbios_inv.xml", "an earlier, much longer document that must disappear entirely\n");
    EXPECT_TRUE(CreateSMBIOSInventoryFile());
    EXPECT_EQ(qrtest::slurp("smbios_inv.xml"), kHead + "></SMBIOSInventory>\n");
    // With no table there is no manufacturer either.
    EXPECT_EQ(GetSMBIOSManufacturerName(), nullptr);
}

TEST(SMBIOSInventoryFileTest, UnwritableFolderStillReturnsTrue)
{
    TempDir dir;
    smbiostest::ScopedSources sources(sources_in(dir));
    // A folder at the file's name makes the write fail, yet the function still reports success.
    std::filesystem::create_directory(dir.file("smbios_inv.xml"));
    testsupport::CurrentDirectory cwd(dir.path());
    EXPECT_TRUE(CreateSMBIOSInventoryFile());
}

TEST(SMBIOSManufacturerTest, NameAsTheLockdownFlowNeedsIt)
{
    struct Case {
        const char* name;
        Bytes table;
        const char* expected; // null: no name
    };
    // The maker's own name comes back shortened to a prefix ending in a space. A longer name that
    // merely starts the same stays whole, Latin-1 bytes are converted to UTF-8, and without a
    // system structure the result is null.
    const Case cases[] = {
        {"maker's own name is shortened", vorn_table(), "Vorn "},
        {"other makers unchanged", concat({system_information("Vorn Inc. Ltd", "P", "S"), end_of_table()}),
         "Vorn Inc. Ltd"},
        {"Latin-1 bytes come out as UTF-8", concat({system_information("M\xFCller", "P", "S"), end_of_table()}),
         "M\xC3\xBCller"},
        {"no system structure", concat({bios_information("V", "1"), end_of_table()}), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        smbiostest::ScopedSources sources(sysfs_sources(dir, c.table));
        char* got = GetSMBIOSManufacturerName();
        if (!c.expected) {
            EXPECT_EQ(got, nullptr);
        } else {
            ASSERT_NE(got, nullptr);
            EXPECT_STREQ(got, c.expected);
        }
        // The name is released with free, which also accepts the null of the last case.
        std::free(got);
    }
}

namespace
{

// Runs CreateSMBIOSInventoryFile in a child working in dir, after an optional earlier opener.
int run_inventory_child(const TempDir& dir, const SMBIOSSources& s, const char* earlierLog)
{
    // Runs in a child, so the working folder, the assigned source paths and any DiagnosticLog it
    // opens leave the test process untouched. The lambda yields 0 when the file was created.
    return qrtest::in_child([&] {
        std::filesystem::current_path(dir.path());
        SMBIOSSourcePaths() = s;
        // Opening the log first under another name shows which name wins when the marker file is
        // present.
        if (earlierLog)
            DiagnosticLog::Instance().Open(earlierLog);
        return CreateSMBIOSInventoryFile() ? 0 : 1;
    });
}

bool has_line_ending(const std::string& log, const std::string& tail)
{
    // True only when tail ends a line, that is, when a newline follows it directly.
    return log.find(tail + "\n") != std::string::npos;
}

} // namespace

TEST(SMBIOSDiagnosticLogTest, MarkerFileOpensBaseutilsLog)
{
    TempDir dir;
    SMBIOSSources s = sysfs_sources(dir, vorn_table());
    // The empty kitdebuglog file in the working folder is the marker that opens baseutils.log.
    qrtest::spit(dir.file("kitdebuglog"), "");
    ASSERT_EQ(run_inventory_child(dir, s, nullptr), 0);
    std::string log = qrtest::slurp(dir.file("baseutils.log"));
    // Each message must end a line after ": ". Together they cover the table fetch, the BIOS
    // version and system id lookups, and the release of the table.
    for (const char* message :
         {"Entered FetchRawBIOSTable", "Entered FetchRawBIOSTableLinux", "Entered FetchRawBIOSTableLinuxFromDMI",
          "Exiting FetchRawBIOSTableLinuxFromDMI", "Exiting FetchRawBIOSTable", "Entered GetBiosVersion",
          "Requested Data Found: 2.1.3", "Exiting GetBiosVersion", "Entered GetSystemID", "Entered IsVornSystem",
          "OEM Structure Found", "Vorn Revision Structure Found", "Single Byte System ID on the system",
          "Searching for SMBIOS structure: d0", "Entered FreeRawBIOSTable", "Exiting FreeRawBIOSTable"}) {
        SCOPED_TRACE(message);
        EXPECT_TRUE(has_line_ending(log, std::string(": ") + message)) << log;
    }
    // Line layout: stamp, " : ", the source file right-aligned in 25 columns, line number in 5.
    size_t at = log.find("Entered GetBiosVersion");
    ASSERT_NE(at, std::string::npos);
    // The line starts after the last newline before the message, or at the start of the log if
    // there is none.
    size_t begin = log.rfind('\n', at);
    std::string line =
        log.substr(begin == std::string::npos ? 0 : begin + 1, at - (begin == std::string::npos ? 0 : begin + 1));
    // The prefix is 57 characters. The stamp with " : " takes 24, with ']' at 20; then come the
    // right-aligned file name, 25, its colon, 1, the line number, 5, and ": ", 2, so the message
    // starts at 57.
    ASSERT_EQ(line.size(), 22u + 2 + 25 + 1 + 5 + 2) << line;
    EXPECT_EQ(line[0], '[');
    EXPECT_EQ(line.substr(20, 4), "] : ");
    EXPECT_EQ(line.substr(24, 26), "      SMBIOSInventory.cpp:");
    EXPECT_EQ(line.substr(55, 2), ": ");
}

TEST(SMBIOSDiagnosticLogTest, WithoutMarkerNothingIsLogged)
{
    TempDir dir;
    SMBIOSSources s = sysfs_sources(dir, vorn_table());
    ASSERT_EQ(run_inventory_child(dir, s, nullptr), 0);
    // Neither log file appears, and the inventory file is still written.
    EXPECT_FALSE(std::filesystem::exists(dir.file("baseutils.log")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("debug.log")));
    EXPECT_TRUE(std::filesystem::exists(dir.file("smbios_inv.xml")));
}

TEST(SMBIOSDiagnosticLogTest, AnEarlierLogKeepsItsName)
{
    TempDir dir;
    SMBIOSSources s = sources_in(dir);
    qrtest::spit(dir.file("kitdebuglog"), "");
    // Sources in an empty dir give no table, yet the fetch is still logged, into the earlier log.
    ASSERT_EQ(run_inventory_child(dir, s, "activationre.log"), 0);
    EXPECT_FALSE(std::filesystem::exists(dir.file("baseutils.log")));
    std::string log = qrtest::slurp(dir.file("activationre.log"));
    EXPECT_TRUE(has_line_ending(log, ": Entered FetchRawBIOSTable")) << log;
    // The marker check itself is logged, with the marker's absolute path.
    EXPECT_TRUE(has_line_ending(log, "CLinuxImpl::IsFileExistsAbs() File name " + dir.file("kitdebuglog") + " exist"));
}
