#pragma once
// Builds synthetic SMBIOS structure tables and entry points for tests.
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace smbiosgen
{

using Bytes = std::vector<uint8_t>;

// One structure: header (type, formatted length, handle), the fields after
// the header, then the string set.
inline Bytes structure(uint8_t type, const Bytes& fields, const std::vector<std::string>& strings, uint16_t handle)
{
    Bytes out{type, static_cast<uint8_t>(4 + fields.size()), static_cast<uint8_t>(handle & 0xFF),
              static_cast<uint8_t>(handle >> 8)};
    out.insert(out.end(), fields.begin(), fields.end());
    for (const std::string& s : strings) {
        out.insert(out.end(), s.begin(), s.end());
        out.push_back(0);
    }
    if (strings.empty())
        out.push_back(0);
    out.push_back(0);
    return out;
}

// Type 0 with vendor as string 1 and version as string 2 (numbers may be overridden).
inline Bytes bios_information(const std::string& vendor, const std::string& version, uint8_t vendorNo = 1,
                              uint8_t versionNo = 2)
{
    Bytes f(0x18 - 4, 0);
    f[0] = vendorNo;  // offset 4
    f[1] = versionNo; // offset 5
    f[2] = 0x00;      // start segment
    f[3] = 0xF0;
    f[4] = 3;    // release date
    f[5] = 0xFF; // ROM size
    f[6] = 0x80; // characteristics
    return structure(0, f, {vendor, version, "05/01/2024"}, 0x0000);
}

// Type 1: manufacturer 1, product 2, version 3, serial 4 (numbers may be overridden).
inline Bytes system_information(const std::string& manufacturer, const std::string& product, const std::string& serial,
                                uint8_t serialNo = 4)
{
    Bytes f(0x1B - 4, 0);
    f[0] = 1;        // offset 4
    f[1] = 2;        // offset 5
    f[2] = 3;        // offset 6: version
    f[3] = serialNo; // offset 7
    for (int i = 0; i < 16; ++i)
        f[4 + i] = static_cast<uint8_t>(0x10 + i); // UUID
    f[20] = 6;                                     // wake-up type
    return structure(1, f, {manufacturer, product, "1.0", serial}, 0x0100);
}

inline Bytes oem_strings(const std::vector<std::string>& strings)
{
    return structure(11, {static_cast<uint8_t>(strings.size())}, strings, 0x0B00);
}

// The maker's revision structure: single-byte id at offset 6, two-byte id at offset 8.
inline Bytes revision(uint8_t single, uint16_t twoByte, uint8_t formattedLength = 0x0C)
{
    Bytes f(formattedLength - 4, 0);
    if (formattedLength > 6)
        f[2] = single;
    if (formattedLength > 9) {
        f[4] = static_cast<uint8_t>(twoByte & 0xFF);
        f[5] = static_cast<uint8_t>(twoByte >> 8);
    }
    return structure(208, f, {}, 0xD000);
}

inline Bytes end_of_table()
{
    return structure(127, {}, {}, 0xFEFF);
}

inline Bytes concat(const std::vector<Bytes>& parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A typical table of a machine of this maker.
inline Bytes vorn_table(uint8_t single = 0x8C, uint16_t twoByte = 0)
{
    return concat({bios_information("Vorn Inc.", "2.1.3"), system_information("Vorn Inc.", "PowerBox R750", "ABC1234"),
                   oem_strings({"Vorn System", "5[0000]"}), revision(single, twoByte), end_of_table()});
}

inline void fix_checksum(Bytes& b, size_t at, size_t from, size_t count)
{
    b[at] = 0;
    uint8_t sum = 0;
    for (size_t i = from; i < from + count; ++i)
        sum = static_cast<uint8_t>(sum + b[i]);
    b[at] = static_cast<uint8_t>(-sum);
}

inline void put16(Bytes& b, size_t at, uint16_t v)
{
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}

inline void put32(Bytes& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A 31-byte "_SM_" entry point with both checksums correct.
inline Bytes entry_point_2(uint16_t tableLength, uint32_t tableAddress, uint16_t structures = 5)
{
    Bytes b(31, 0);
    std::memcpy(b.data(), "_SM_", 4);
    b[5] = 31;
    b[6] = 2;
    b[7] = 8;
    put16(b, 8, 0x100);
    std::memcpy(b.data() + 16, "_DMI_", 5);
    put16(b, 22, tableLength);
    put32(b, 24, tableAddress);
    put16(b, 28, structures);
    b[30] = 0x28;
    fix_checksum(b, 21, 16, 15);
    fix_checksum(b, 4, 0, 31);
    return b;
}

// A 24-byte "_SM3_" entry point with a correct checksum.
inline Bytes entry_point_3(uint32_t tableMaxLength, uint64_t tableAddress)
{
    Bytes b(24, 0);
    std::memcpy(b.data(), "_SM3_", 5);
    b[6] = 24;
    b[7] = 3;
    b[8] = 2;
    b[10] = 1;
    put32(b, 12, tableMaxLength);
    put32(b, 16, static_cast<uint32_t>(tableAddress));
    put32(b, 20, static_cast<uint32_t>(tableAddress >> 32));
    fix_checksum(b, 5, 0, 24);
    return b;
}

// The file "dmidecode --from-dump" reads: the entry point at 0 pointing at the table at 0x20.
inline Bytes dmidecode_dump(const Bytes& table, bool smbios3, uint16_t structures)
{
    Bytes out = smbios3 ? entry_point_3(static_cast<uint32_t>(table.size()), 0x20)
                        : entry_point_2(static_cast<uint16_t>(table.size()), 0x20, structures);
    out.resize(0x20, 0);
    out.insert(out.end(), table.begin(), table.end());
    return out;
}

inline bool write_file(const std::string& path, const Bytes& b)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    return static_cast<bool>(out);
}

} // namespace smbiosgen
