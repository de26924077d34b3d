// Table acquisition: sysfs entry points, the memory-device scan and the ESXi
// firmware device, each over synthetic files.
#include <gtest/gtest.h>

#include "qr_QRBaseUtils/SMBIOSInventory.h"
#include "smbios_test_support.h"

using namespace smbiosgen;
using qrtest::TempDir;
using smbiostest::sources_in;
using smbiostest::write_bytes;

TEST(SMBIOSEntryPointTest, SysfsEntryPointRules)
{
    // These are the two valid entry points. Every rejected variant below is made from one of them
    // by changing one or two bytes.
    Bytes v2 = entry_point_2(0x200, 0xE0000);
    Bytes v3 = entry_point_3(0x200, 0x7FFF0000);
    // Flipping one bit without any repair breaks the whole checksum.
    Bytes badSum = v2;
    badSum[24] ^= 1;
    Bytes noDmi = v2;
    noDmi[16] = 'X'; // "_DMI_" gone; whole checksum repaired below
    fix_checksum(noDmi, 4, 0, 31);
    Bytes badIntermediate = v2;
    badIntermediate[22] ^= 1; // changes the intermediate sum ...
    badIntermediate[5] ^= 1;  // ... while the whole still sums to zero
    Bytes v3BadSum = v3;
    v3BadSum[7] = 4;
    // These eight bytes carry the _SM_ anchor and have a zero byte sum, so the checksum holds. The
    // buffer still ends before offset 16, where _DMI_ would sit, and the case expects rejection.
    Bytes shortSm{'_', 'S', 'M', '_', 0, 0, 0, 0};
    fix_checksum(shortSm, 4, 0, 8);
    // This case expects a five-byte buffer with another anchor and a zero sum to be accepted, just
    // as an empty buffer is.
    Bytes otherAnchor{'A', 'B', 'C', 'D', 0};
    fix_checksum(otherAnchor, 4, 0, 5);
    Bytes longer = v2;
    longer.resize(36, 0);
    longer[31] = 1; // the 16th intermediate byte now exists and is counted
    // Since 1 + 0xFF = 0x100, the byte sum over all 36 bytes stays zero. The rejection therefore
    // comes from the counted intermediate byte and not from the whole sum.
    longer[35] = 0xFF;

    struct Case {
        const char* name;
        Bytes bytes;
        bool accepted;
    };
    const Case cases[] = {
        {"2.x", v2, true},
        {"3.x", v3, true},
        {"bad checksum", badSum, false},
        {"missing _DMI_", noDmi, false},
        {"bad intermediate checksum", badIntermediate, false},
        {"3.x bad checksum", v3BadSum, false},
        {"_SM_ too short for _DMI_", shortSm, false},
        {"other anchor with zero sum", otherAnchor, true},
        {"empty", {}, true},
        {"longer than 31 bytes", longer, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Entry points are judged from bytes and length alone, with no file involved.
        EXPECT_EQ(IsAcceptableSysfsEntryPoint(c.bytes.data(), c.bytes.size()), c.accepted);
    }
}

TEST(SMBIOSSourcesTest, SysfsTablesOfBothEntryPointVersions)
{
    // The same table is served behind a 2.x and a 3.x entry point. The inventory must read the
    // table file either way and report the same product and two-byte system id.
    for (bool smbios3 : {false, true}) {
        SCOPED_TRACE(smbios3 ? "3.x" : "2.x");
        TempDir dir;
        SMBIOSSources s = sources_in(dir);
        Bytes table = vorn_table(0xFE, 0x04AB);
        write_bytes(s.entryPointPath,
                    smbios3 ? entry_point_3(table.size(), 0x7FFF0000) : entry_point_2(table.size(), 0xE0000));
        write_bytes(s.tablePath, table);
        CSMBIOSInventory inv(s);
        ASSERT_TRUE(inv.FetchRawBIOSTable());
        // TableLength reports the full size of the table file.
        EXPECT_EQ(inv.TableLength(), static_cast<int32_t>(table.size()));
        EXPECT_EQ(inv.GetProductName(), "PowerBox R750");
        EXPECT_EQ(inv.GetSystemID(), "0x04AB");
    }
}

TEST(SMBIOSSourcesTest, RejectedSysfsFallsBackToTheMemoryDevice)
{
    const Bytes memTable = concat({system_information("From", "Memory", "M1"), end_of_table()});
    // _DMI_ becomes _XMI_, and both sums are then repaired, intermediate first and whole last, so
    // that only the anchor is wrong.
    Bytes noDmi = entry_point_2(0x100, 0xE0000);
    std::memcpy(noDmi.data() + 16, "_XMI_", 5);
    fix_checksum(noDmi, 21, 16, 15);
    fix_checksum(noDmi, 4, 0, 31);
    // Flipping a bit of byte 5 leaves the 3.x entry point with a checksum that no longer holds.
    Bytes badSum = entry_point_3(0x100, 0);
    badSum[5] ^= 0x40;

    struct Case {
        const char* name;
        std::optional<Bytes> entryPoint;
        std::optional<Bytes> table;
    };
    // Each case leaves the sysfs pair unusable in a different way: a rejected entry point, a
    // missing file, or a missing or empty table file. All of them must end on the memory device's
    // table.
    const Case cases[] = {
        {"missing _DMI_", noDmi, vorn_table()},
        {"bad checksum", badSum, vorn_table()},
        {"no entry point file", std::nullopt, vorn_table()},
        {"no table file", entry_point_3(0x100, 0), std::nullopt},
        {"empty table file", entry_point_3(0x100, 0), Bytes{}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        SMBIOSSources s = sources_in(dir);
        if (c.entryPoint)
            write_bytes(s.entryPointPath, *c.entryPoint);
        if (c.table)
            write_bytes(s.tablePath, *c.table);
        // The memory entry point at 0xF0100 gives the table length and points at 0xE0010, where
        // the table is written.
        Bytes ep = entry_point_2(static_cast<uint16_t>(memTable.size()), 0xE0010);
        smbiostest::write_memory(s.memoryDevice, {{0xF0100, ep}, {0xE0010, memTable}});
        CSMBIOSInventory inv(s);
        ASSERT_TRUE(inv.FetchRawBIOSTable());
        // These values exist only in the memory table, so they prove that the fallback ran.
        EXPECT_EQ(inv.GetManufacturerName(), "From");
        EXPECT_EQ(inv.GetSerialNumber(), "M1");
    }
}

TEST(SMBIOSSourcesTest, MemoryDeviceScan)
{
    const Bytes table = vorn_table();
    const uint16_t len = static_cast<uint16_t>(table.size());
    // Flipping byte 30 breaks the checksum. zeroLengthByte flips the same byte after zeroing the
    // length byte, and its case is still accepted.
    Bytes badSum = entry_point_2(len, 0xE0010);
    badSum[30] ^= 1;
    Bytes zeroLengthByte = entry_point_2(len, 0xE0010);
    zeroLengthByte[5] = 0; // no checksum to verify
    zeroLengthByte[30] ^= 1;

    struct Case {
        const char* name;
        std::map<uint64_t, Bytes> memory;
        bool ok;
    };
    // 0xFA5A8 is a multiple of 8 but not of 16, so the scan must step in 8-byte units to find it,
    // while 0xF0004 is not a multiple of 8 and is missed. The table at 0xE0FF0 starts 16 bytes
    // before 0xE1000. 0x200000 lies past the 0x100000-byte memory file. At 0xFFFF8 only 8 bytes
    // remain, while the length byte says 31.
    const Case cases[] = {
        {"anchor at the area start", {{0xF0000, entry_point_2(len, 0xE0010)}, {0xE0010, table}}, true},
        {"anchor later, table across a page boundary",
         {{0xFA5A8, entry_point_2(len, 0xE0FF0)}, {0xE0FF0, table}},
         true},
        {"anchor off the 8-byte grid", {{0xF0004, entry_point_2(len, 0xE0010)}, {0xE0010, table}}, false},
        {"no anchor", {{0xE0010, table}}, false},
        {"bad checksum", {{0xF0100, badSum}, {0xE0010, table}}, false},
        {"zero length byte skips the checksum", {{0xF0100, zeroLengthByte}, {0xE0010, table}}, true},
        {"table beyond the device", {{0xF0100, entry_point_2(len, 0x200000)}}, false},
        {"zero table length", {{0xF0100, entry_point_2(0, 0xE0010)}}, false},
        {"entry point cut by the area end", {{0xFFFF8, Bytes{'_', 'S', 'M', '_', 0, 31}}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        SMBIOSSources s = sources_in(dir);
        smbiostest::write_memory(s.memoryDevice, c.memory);
        // The firmware device would answer too, but the memory device wins once it opens.
        write_bytes(s.firmwareDevice, concat({entry_point_2(len, 0), table}));
        CSMBIOSInventory inv(s);
        // ASSERT stops the case on a wrong outcome, so the getters run only on a table that was
        // fetched.
        ASSERT_EQ(inv.FetchRawBIOSTable(), c.ok);
        if (c.ok) {
            EXPECT_EQ(inv.TableLength(), len);
            EXPECT_EQ(inv.GetBiosVersion(), "2.1.3");
            EXPECT_EQ(inv.GetSystemID(), "0x8C");
        }
        // FreeRawBIOSTable must leave Table() null whether or not the fetch succeeded.
        inv.FreeRawBIOSTable();
        EXPECT_EQ(inv.Table(), nullptr);
    }
}

TEST(SMBIOSSourcesTest, FirmwareDeviceOfESXi)
{
    const Bytes table = vorn_table(0xFE, 0x0101);
    const uint16_t len = static_cast<uint16_t>(table.size());
    // Flipping byte 29 breaks the checksum, changing byte 3 breaks the _SM_ anchor, and setting
    // byte 5 to 32 gives a length above 31.
    Bytes badSum = entry_point_2(len, 0);
    badSum[29] ^= 1;
    Bytes badAnchor = entry_point_2(len, 0);
    badAnchor[3] = 'X';
    Bytes tooLong = entry_point_2(len, 0);
    tooLong[5] = 32;
    Bytes shortEntry = entry_point_2(len, 0);
    shortEntry[5] = 0x1E; // the table then starts one byte earlier
    fix_checksum(shortEntry, 4, 0, 0x1E);

    struct Case {
        const char* name;
        Bytes device;
        int32_t expectedLength; // -1: fetch fails
    };
    // The table length follows from how much the file holds after the entry point, not from the
    // entry point's own length field: cutting ten bytes from the file gives len - 10. In the last
    // case the entry point is 0x1E = 30 bytes long, so the table starts at offset 30 and is still
    // read in full.
    const Case cases[] = {
        {"entry point then table", concat({entry_point_2(len, 0), table}), len},
        {"shorter file gives a shorter table", concat({entry_point_2(len, 0), Bytes(table.begin(), table.end() - 10)}),
         len - 10},
        {"entry point only", entry_point_2(len, 0), -1},
        {"empty device", {}, -1},
        {"anchor mismatch", concat({badAnchor, table}), -1},
        {"bad checksum", concat({badSum, table}), -1},
        {"length byte beyond what was read", concat({tooLong, table}), -1},
        {"table at the entry-point length", concat({Bytes(shortEntry.begin(), shortEntry.begin() + 0x1E), table}), len},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        SMBIOSSources s = sources_in(dir);
        write_bytes(s.firmwareDevice, c.device);
        CSMBIOSInventory inv(s);
        ASSERT_EQ(inv.FetchRawBIOSTable(), c.expectedLength >= 0);
        if (c.expectedLength >= 0) {
            EXPECT_EQ(inv.TableLength(), c.expectedLength);
            EXPECT_EQ(inv.GetVendorName(), "Vorn Inc.");
        }
    }
}

TEST(SMBIOSSourcesTest, NoSourceAtAll)
{
    TempDir dir;
    // Nothing is written to the folder, so every source is absent.
    CSMBIOSInventory inv(sources_in(dir));
    EXPECT_FALSE(inv.FetchRawBIOSTable());
    EXPECT_EQ(inv.Table(), nullptr);
    EXPECT_EQ(inv.GetManufacturerName(), "");
}
