// Writes synthetic SMBIOS tables for an end-to-end run: the sandbox copies
// them over /sys/firmware/dmi/tables.
//   e2e_smbios_tables DIR SYSTEM_ID [MANUFACTURER [BIOS_VERSION]]
// SYSTEM_ID is four hexadecimal digits (the package's model systemID).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "smbios_builder.h"

using namespace smbiosgen;

int main(int argc, char** argv)
{
    if (argc < 3 || argc > 5) {
        std::fprintf(stderr, "usage: e2e_smbios_tables DIR SYSTEM_ID [MANUFACTURER [BIOS_VERSION]]\n");
        return 2;
    }
    std::string dir = argv[1];
    auto id = static_cast<uint16_t>(std::strtoul(argv[2], nullptr, 16));
    std::string maker = argc > 3 ? argv[3] : "Vorn Inc.";
    std::string bios = argc > 4 ? argv[4] : "2.1.3";
    // 0xFE in the single-byte field points the reader at the two-byte identifier.
    Bytes table = concat({bios_information(maker, bios), system_information(maker, "PowerBox R750", "ABC1234"),
                          oem_strings({"Vorn System", "5[0000]"}), revision(0xFE, id), end_of_table()});
    Bytes ep = entry_point_3(static_cast<uint32_t>(table.size()), 0x7FFF0000);
    return write_file(dir + "/smbios_entry_point", ep) && write_file(dir + "/DMI", table) ? 0 : 1;
}
