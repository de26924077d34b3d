// An independent reading of the same tables: dmidecode over a dump file must
// print what the getters return.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "qr_QRBaseUtils/SMBIOSInventory.h"
#include "smbios_test_support.h"

using namespace smbiosgen;
using qrtest::TempDir;

namespace
{

// Returns the first of the three usual install paths that this process may execute, or nullptr
// when none of them is, which the test turns into a skip.
const char* dmidecode_path()
{
    for (const char* p : {"/usr/sbin/dmidecode", "/sbin/dmidecode", "/usr/bin/dmidecode"})
        if (::access(p, X_OK) == 0)
            return p;
    return nullptr;
}

// The first line dmidecode prints for one query (it prints one line per
// structure; the inventory reads the first).
std::string dmidecode(const std::string& dump, const std::string& query)
{
    // dmidecode_path() must not be null here, because a std::string cannot be built from nullptr;
    // the test only reaches this after its skip check. Error output is discarded so that only the
    // printed value is compared.
    std::string cmd = std::string(dmidecode_path()) + " --from-dump " + dump + " " + query + " 2>/dev/null";
    std::string out;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
        char buf[512];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        ::pclose(p);
    }
    // When popen fails or nothing is printed the result is empty, and output without a newline is
    // returned whole.
    return out.substr(0, out.find('\n'));
}

} // namespace

TEST(SMBIOSOracleTest, GettersAgreeWithDmidecode)
{
    if (!dmidecode_path())
        GTEST_SKIP() << "dmidecode is not installed";
    struct Case {
        const char* name;
        bool smbios3;
        Bytes table;
        uint16_t structures;
    };
    // The structures count is passed to dmidecode_dump along with the table and matches the number
    // of parts in it: 4 in the third case (OEM, system, BIOS, end of table) and 6 in the fourth.
    const Case cases[] = {
        {"2.x maker table", false, vorn_table(0xFE, 0x04AB), 5},
        {"3.x maker table", true, vorn_table(), 5},
        {"3.x other maker, strings in another order", true,
         concat({oem_strings({"First OEM", "Second"}), system_information("Acme Systems", "Model 9 (rev B)", "SN-0042"),
                 bios_information("Acme BIOS Co.", "v10.2-beta", 2, 1), end_of_table()}),
         4},
        {"2.x with a second BIOS structure and a 208 first", false,
         concat({revision(0x11, 0), bios_information("First Vendor", "F1"), bios_information("Second", "S2"),
                 system_information("Maker", "Prod", "Serial"), oem_strings({"oem"}), end_of_table()}),
         6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::string dump = dir.file("dump.bin");
        smbiostest::write_bytes(dump, dmidecode_dump(c.table, c.smbios3, c.structures));
        CSMBIOSInventory inv(smbiostest::sources_in(dir));
        // The inventory gets the same bytes directly rather than through the dump file, so the two
        // sides parse one table independently.
        inv.AdoptTable(c.table);
        EXPECT_EQ(inv.GetVendorName(), dmidecode(dump, "-s bios-vendor"));
        EXPECT_EQ(inv.GetBiosVersion(), dmidecode(dump, "-s bios-version"));
        EXPECT_EQ(inv.GetManufacturerName(), dmidecode(dump, "-s system-manufacturer"));
        EXPECT_EQ(inv.GetProductName(), dmidecode(dump, "-s system-product-name"));
        EXPECT_EQ(inv.GetSerialNumber(), dmidecode(dump, "-s system-serial-number"));
        // "--oem-string 1" asks dmidecode for the first OEM string, which is what GetOEMName is
        // compared with.
        EXPECT_EQ(inv.GetOEMName(), dmidecode(dump, "--oem-string 1"));
        // This guards against the comparisons passing only because both sides came back empty.
        EXPECT_FALSE(inv.GetVendorName().empty());
    }
}
