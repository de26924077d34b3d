// The structure walk, the getters and the system identifier over tables
// built at test time.
#include <gtest/gtest.h>

#include <optional>

#include "qr_QRBaseUtils/SMBIOSInventory.h"
#include "smbios_test_support.h"

using namespace smbiosgen;
using qrtest::TempDir;
using smbiostest::sources_in;

namespace
{

// Holds the six getter results so that a case can compare all of them at once; read_all fills them
// in field order.
struct Values {
    std::string vendor, version, manufacturer, product, serial, oem;
};

Values read_all(const CSMBIOSInventory& inv)
{
    return {inv.GetVendorName(),  inv.GetBiosVersion(),  inv.GetManufacturerName(),
            inv.GetProductName(), inv.GetSerialNumber(), inv.GetOEMName()};
}

} // namespace

TEST(SMBIOSTableTest, GettersReadTheirFields)
{
    TempDir dir;
    CSMBIOSInventory inv(sources_in(dir));
    inv.AdoptTable(vorn_table());
    Values v = read_all(inv);
    EXPECT_EQ(v.vendor, "Vorn Inc.");
    EXPECT_EQ(v.version, "2.1.3");
    EXPECT_EQ(v.manufacturer, "Vorn Inc.");
    EXPECT_EQ(v.product, "PowerBox R750");
    EXPECT_EQ(v.serial, "ABC1234");
    EXPECT_EQ(v.oem, "Vorn System");
    std::string second;
    // getDataFromTable reports success and writes the text it found into its last argument.
    EXPECT_TRUE(inv.getDataFromTable(11, 2, 0, 0, second));
    EXPECT_EQ(second, "5[0000]");
}

TEST(SMBIOSTableTest, WalkFindsInstancesAndStopsAtEndOfTable)
{
    TempDir dir;
    CSMBIOSInventory inv(sources_in(dir));
    // The end-of-table structure comes before the system information, so that structure must stay
    // unseen.
    inv.AdoptTable(concat({oem_strings({"first"}), bios_information("V", "1"), oem_strings({"second"}), end_of_table(),
                           system_information("After", "End", "Table")}));
    std::string s;
    // The fourth argument picks the instance: 1 selects the second type 11 structure even with a
    // BIOS structure between them, and 2 finds nothing.
    ASSERT_TRUE(inv.getDataFromTable(11, 1, 0, 1, s));
    EXPECT_EQ(s, "second");
    EXPECT_FALSE(inv.getDataFromTable(11, 1, 0, 2, s));
    // Type 1 lies behind the end-of-table structure.
    EXPECT_EQ(inv.GetManufacturerName(), "");
    const uint8_t* p = nullptr;
    uint8_t len = 0;
    // getSMBIOSStruct gives a pointer to the structure's first byte, which holds its type 0, and
    // its formatted length, which is 0x18 for bios_information.
    ASSERT_TRUE(inv.getSMBIOSStruct(0, 0, p, len));
    EXPECT_EQ(p[0], 0);
    EXPECT_EQ(len, 0x18);
    // Type 127, the end-of-table structure, is not returned as a structure.
    EXPECT_FALSE(inv.getSMBIOSStruct(127, 0, p, len));
}

TEST(SMBIOSTableTest, StringNumbersThatSelectNothing)
{
    TempDir dir;
    CSMBIOSInventory inv(sources_in(dir));
    // Serial number 0 ("none"), BIOS version number 9 (past the string set), empty OEM set.
    inv.AdoptTable(concat(
        {bios_information("V", "1", 1, 9), system_information("M", "P", "S", 0), oem_strings({}), end_of_table()}));
    // The out string starts non-empty to show that it gets cleared: string number 0 still returns
    // true but yields empty text.
    std::string s = "stale";
    EXPECT_TRUE(inv.getDataFromTable(1, 7, 0, 0, s));
    EXPECT_EQ(s, "");
    EXPECT_EQ(inv.GetSerialNumber(), "");
    EXPECT_EQ(inv.GetBiosVersion(), "");
    EXPECT_EQ(inv.GetOEMName(), "");
    EXPECT_EQ(inv.GetVendorName(), "V");
    // Offsets outside the formatted area.
    EXPECT_FALSE(inv.getDataFromTable(0, 0x18, 0, 0, s));
    EXPECT_FALSE(inv.getDataFromTable(0, -1, 0, 0, s));
}

TEST(SMBIOSTableTest, NoTableAnswersNothing)
{
    TempDir dir;
    CSMBIOSInventory inv(sources_in(dir));
    const uint8_t* p = nullptr;
    uint8_t len = 0;
    EXPECT_FALSE(inv.getSMBIOSStruct(0, 0, p, len));
    Values v = read_all(inv);
    EXPECT_EQ(v.vendor + v.version + v.manufacturer + v.product + v.serial + v.oem, "");
    EXPECT_EQ(inv.GetSystemID(), "");
    // Adopting a table and then freeing it returns the inventory to the state without a table.
    inv.AdoptTable(vorn_table());
    inv.FreeRawBIOSTable();
    EXPECT_EQ(inv.Table(), nullptr);
    EXPECT_EQ(inv.GetBiosVersion(), "");
}

TEST(SMBIOSTableTest, SystemIdentifier)
{
    struct Case {
        const char* name;
        Bytes table;
        std::optional<std::map<uint64_t, Bytes>> memory; // none: no memory device at all
        const char* expected;
    };
    // Builds tables that carry the exact OEM string "Vorn System", which the cases giving an
    // identifier need. The last three cases drop or change that string and get empty text.
    const auto vorn = [](const std::vector<Bytes>& extra) {
        std::vector<Bytes> parts{bios_information("Vorn Inc.", "1.0"), oem_strings({"Vorn System"})};
        parts.insert(parts.end(), extra.begin(), extra.end());
        parts.push_back(end_of_table());
        return concat(parts);
    };
    // Identifiers from the table come out as upper-case hex, those from the memory file as lower
    // case. A first byte of 0xFE selects the two-byte value, and {0xAB, 0x04} gives 0x04ab, low
    // byte first. When the byte at 0xFE845 is zero, the value at 0xFE840 is used, so {0x12, 0xA0}
    // gives 0xa012. A revision structure of length 6 is too short for the byte, so the memory file
    // answers instead.
    const Case cases[] = {
        {"single byte", vorn({revision(0x8C, 0)}), std::nullopt, "0x8C"},
        {"single byte keeps two digits", vorn({revision(0x05, 0)}), std::nullopt, "0x05"},
        {"0xFE selects the two-byte id", vorn({revision(0xFE, 0x04AB)}), std::nullopt, "0x04AB"},
        {"two-byte id missing", vorn({revision(0xFE, 0, 9)}), std::nullopt, ""},
        {"revision structure too short for the byte", vorn({revision(0, 0, 6)}),
         std::map<uint64_t, Bytes>{{0xFE845, {0x3A}}}, "0x3a"},
        {"memory single byte", vorn({}), std::map<uint64_t, Bytes>{{0xFE845, {0x8C}}}, "0x8c"},
        {"memory two-byte id", vorn({}), std::map<uint64_t, Bytes>{{0xFE845, {0xFE}}, {0xFE840, {0xAB, 0x04}}},
         "0x04ab"},
        {"memory zero byte then two-byte id", vorn({}), std::map<uint64_t, Bytes>{{0xFE840, {0x12, 0xA0}}}, "0xa012"},
        {"memory without any id", vorn({}), std::map<uint64_t, Bytes>{}, ""},
        {"no memory device", vorn({}), std::nullopt, ""},
        {"other OEM string", concat({oem_strings({"Other System"}), revision(0x8C, 0), end_of_table()}), std::nullopt,
         ""},
        {"OEM string must match exactly", concat({oem_strings({"Vorn System "}), revision(0x8C, 0), end_of_table()}),
         std::nullopt, ""},
        {"no OEM strings", concat({revision(0x8C, 0), end_of_table()}), std::nullopt, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        SMBIOSSources sources = sources_in(dir);
        if (c.memory)
            smbiostest::write_memory(sources.memoryDevice, *c.memory);
        CSMBIOSInventory inv(sources);
        inv.AdoptTable(c.table);
        // The table is adopted directly, without any fetch; the memory file exists only when the
        // case gives one.
        EXPECT_EQ(inv.GetSystemID(), c.expected);
    }
}

TEST(SMBIOSTableTest, HostileTablesStayInBounds)
{
    // Each table is copied into a buffer of exactly its size, so that ASan
    // reports any read past the end.
    struct Case {
        const char* name;
        Bytes table;
        Values expected;
    };
    // Even without the final NUL, the case expects "Vendor" and "Version" to be read.
    Bytes noTerminator = bios_information("Vendor", "Version");
    noTerminator.resize(noTerminator.size() - 1); // drops the set's final NUL
    Bytes cutString = bios_information("Vendor", "Version");
    // 0x18 + 3 keeps the formatted area and only three string bytes. The case expects no text at
    // all rather than the partial string.
    cutString.resize(0x18 + 3); // "Ven"
    // The formatted length is 2, which is below the 4 header bytes.
    Bytes shortHeader{0, 2, 0, 0, 'x', 0, 0};
    // A type 1 header with formatted length 0 stops the walk, so the system information behind it
    // is never reached.
    Bytes zeroLength = concat({Bytes{1, 0, 0, 0, 0, 0}, system_information("M", "P", "S")});
    Bytes pastEnd = bios_information("V", "1");
    // In the SMBIOS header byte 1 is the formatted length, and 0xF0 reaches past the end of the
    // buffer.
    pastEnd[1] = 0xF0;
    // With no end-of-table structure the walk still finds the first OEM string, "a".
    Bytes noEnd = concat({oem_strings({"a"}), oem_strings({"b"})});
    const Case cases[] = {
        {"empty", {}, {}},
        {"one byte", {0}, {}},
        {"formatted length past the end", pastEnd, {}},
        {"formatted length below 4", shortHeader, {}},
        {"zero formatted length stops the walk", zeroLength, {}},
        {"string set without final terminator", noTerminator, {"Vendor", "Version", "", "", "", ""}},
        {"string cut off at the end", cutString, {}},
        {"no end-of-table structure", noEnd, {"", "", "", "", "", "a"}},
        {"only a header", {11, 5, 0, 0}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        CSMBIOSInventory inv(sources_in(dir));
        inv.AdoptTable(c.table);
        Values v = read_all(inv);
        EXPECT_EQ(v.vendor, c.expected.vendor);
        EXPECT_EQ(v.version, c.expected.version);
        EXPECT_EQ(v.manufacturer, c.expected.manufacturer);
        EXPECT_EQ(v.product, c.expected.product);
        EXPECT_EQ(v.serial, c.expected.serial);
        EXPECT_EQ(v.oem, c.expected.oem);
        // None of these tables carries the OEM string "Vorn System", so every case expects an
        // empty identifier.
        EXPECT_EQ(inv.GetSystemID(), "");
    }
}
