// Helper of the SMBIOS namespace test.
//   smbios_e2e_probe tables DIR 2|3   writes smbios_entry_point and DMI for a maker table into DIR
//   smbios_e2e_probe memory FILE      writes a 1 MiB memory image holding a table of another maker
//   smbios_e2e_probe run MEM FIRMWARE calls the flat functions in the working folder, with the memory and
//                                     firmware devices replaced by MEM and FIRMWARE; prints the manufacturer
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "qr_QRBaseUtils/SMBIOSInventory.h"
#include "qr_platform.h"
#include "smbios_builder.h"

using namespace smbiosgen;

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], "tables") == 0) {
        std::string dir = argv[2];
        Bytes table = vorn_table(0xFE, 0x04AB);
        Bytes ep = std::strcmp(argv[3], "3") == 0 ? entry_point_3(static_cast<uint32_t>(table.size()), 0x7FFF0000)
                                                  : entry_point_2(static_cast<uint16_t>(table.size()), 0xE0000);
        return write_file(dir + "/smbios_entry_point", ep) && write_file(dir + "/DMI", table) ? 0 : 1;
    }
    if (argc == 3 && std::strcmp(argv[1], "memory") == 0) {
        Bytes table = concat(
            {bios_information("Other BIOS", "B.1"), system_information("Other Corp", "Rack 2", "X9"), end_of_table()});
        Bytes mem(0x100000, 0);
        Bytes ep = entry_point_2(static_cast<uint16_t>(table.size()), 0xE0010);
        std::memcpy(mem.data() + 0xF0100, ep.data(), ep.size());
        std::memcpy(mem.data() + 0xE0010, table.data(), table.size());
        return write_file(argv[2], mem) ? 0 : 1;
    }
    if (argc == 4 && std::strcmp(argv[1], "run") == 0) {
        SMBIOSSourcePaths().memoryDevice = argv[2];
        SMBIOSSourcePaths().firmwareDevice = argv[3];
        bool written = CreateSMBIOSInventoryFile();
        char* name = GetSMBIOSManufacturerName();
        std::printf("manufacturer=[%s]\n", name ? name : "(null)");
        std::free(name);
        return written ? 0 : 1;
    }
    std::fprintf(stderr, "usage: smbios_e2e_probe tables DIR 2|3 | memory FILE | run MEM FIRMWARE\n");
    return 2;
}
