#pragma once
// Shared pieces of the lockdown tests: a private log folder, a private working
// folder, and SMBIOS tables that name a system manufacturer.
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "log_capture.h"
#include "qr_QRBaseUtils/SMBIOSInventory.h"
#include "qr_logger/logger.h"
#include "simulated_controller.h"
#include "util/file_io.h"

namespace lockdowntest
{

using testsupport::LogCapture;
using testsupport::TempDir;

// Points the SMBIOS inventory at a table in dir whose system manufacturer is
// manufacturer (no table at all when nullopt); restores the sources afterwards.
class SMBIOSManufacturer
{
  public:
    SMBIOSManufacturer(const TempDir& dir, const std::optional<std::string>& manufacturer) : saved_(SMBIOSSourcePaths())
    {
        SMBIOSSources& s = SMBIOSSourcePaths();
        s.entryPointPath = dir.file("smbios_entry_point");
        s.tablePath = dir.file("DMI");
        s.memoryDevice = dir.file("mem");
        s.firmwareDevice = dir.file("smbios");
        if (!manufacturer)
            return;
        // System information (type 1) with the manufacturer as string 1, then the end of the table.
        std::string table = std::string("\x01\x08\x00\x01\x01\x00\x00\x00", 8) + *manufacturer + std::string(2, '\0');
        table += std::string("\x7F\x04\xFF\xFE\x00\x00", 6);
        dir.write("DMI", table);
        dir.write("smbios_entry_point", entry_point(static_cast<uint32_t>(table.size())));
    }
    ~SMBIOSManufacturer() { SMBIOSSourcePaths() = saved_; }
    SMBIOSManufacturer(const SMBIOSManufacturer&) = delete;
    SMBIOSManufacturer& operator=(const SMBIOSManufacturer&) = delete;

  private:
    // A 64-bit ("_SM3_") entry point with a correct checksum.
    static std::string entry_point(uint32_t tableLength)
    {
        std::string b(24, '\0');
        std::memcpy(b.data(), "_SM3_", 5);
        b[6] = 24;
        b[7] = 3;
        b[10] = 1;
        for (int i = 0; i < 4; ++i)
            b[12 + i] = static_cast<char>((tableLength >> (8 * i)) & 0xFF);
        uint8_t sum = 0;
        for (char c : b)
            sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(c));
        b[5] = static_cast<char>(-sum);
        return b;
    }

    SMBIOSSources saved_;
};

} // namespace lockdowntest
