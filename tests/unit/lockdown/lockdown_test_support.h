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

#include "SMBIOSInventory.h"
#include "logger.h"
#include "simulated_controller.h"
#include "util/file_io.h"

namespace lockdowntest
{

class TempDir
{
  public:
    TempDir()
    {
        char pattern[] = "/tmp/qr-lockdown-test.XXXXXX";
        path_ = ::mkdtemp(pattern) ? pattern : "";
    }
    ~TempDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    void write(const std::string& name, const std::string& bytes) const
    {
        std::ofstream(file(name), std::ios::binary | std::ios::trunc) << bytes;
    }

  private:
    std::string path_;
};

// Routes the front end's logger into a private folder while it lives.
class LogCapture
{
  public:
    LogCapture()
    {
        std::filesystem::create_directories(dir_.path() + "/support");
        logger_reset_for_tests();
        logger_set_folder_for_tests(dir_.path() + "/");
        init_logger(false, 0, "");
    }
    ~LogCapture() { logger_reset_for_tests(); }
    std::string debug_log() const { return util::read_file(logger_debug_log_path()).value_or(""); }
    // True when the debug log holds these entries one after the other (each entry ends with an empty line).
    bool has(const std::vector<std::string>& entries) const
    {
        std::string run = "\n\n";
        for (const std::string& entry : entries)
            run += entry + "\n\n";
        return debug_log().find(run) != std::string::npos;
    }
    bool has_entry(const std::string& entry) const { return has(std::vector<std::string>{entry}); }
    size_t count(const std::string& entry) const
    {
        std::string log = debug_log(), needle = "\n\n" + entry + "\n\n";
        size_t n = 0;
        for (size_t at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1))
            ++n;
        return n;
    }

  private:
    TempDir dir_;
};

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
