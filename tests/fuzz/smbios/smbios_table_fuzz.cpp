// Fuzzes the SMBIOS structure walk and every getter over arbitrary tables.
// The first four bytes choose a type, offset, length and instance for a raw
// query; the rest is the table. The entry-point check sees the same bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "qr_QRBaseUtils/SMBIOSInventory.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    (void)IsAcceptableSysfsEntryPoint(data, size < 64 ? size : 64);
    if (size < 4)
        return 0;

    SMBIOSSources none; // nothing to open: the memory fallback fails at once
    none.entryPointPath = none.tablePath = none.memoryDevice = none.firmwareDevice = "";
    CSMBIOSInventory inv(none);
    inv.AdoptTable(std::vector<uint8_t>(data + 4, data + size));

    std::string out;
    (void)inv.getDataFromTable(data[0], data[1], data[2], data[3] & 3, out);
    (void)inv.getDataFromTable(data[1], data[2], out);
    const uint8_t* structure = nullptr;
    uint8_t length = 0;
    if (inv.getSMBIOSStruct(data[0], data[3] & 3, structure, length)) {
        // The structure must lie inside the table it came from.
        if (structure < inv.Table() || structure + length > inv.Table() + inv.TableLength())
            __builtin_trap();
    }
    (void)inv.GetVendorName();
    (void)inv.GetBiosVersion();
    (void)inv.GetManufacturerName();
    (void)inv.GetProductName();
    (void)inv.GetSerialNumber();
    (void)inv.GetOEMName();
    (void)inv.GetSystemID();
    return 0;
}
