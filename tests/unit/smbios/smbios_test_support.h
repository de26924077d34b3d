#pragma once
// Sources and synthetic files for the SMBIOS tests. Every test points the
// inventory at files in its own folder, never at the machine's firmware.
#include <map>
#include <string>

#include "qr_QRBaseUtils/SMBIOSInventory.h"
#include "smbios_builder.h"
#include "test_support.h"

namespace smbiostest
{

// All four sources inside dir; none exists until a test writes it.
inline SMBIOSSources sources_in(const qrtest::TempDir& dir)
{
    SMBIOSSources s;
    s.entryPointPath = dir.file("smbios_entry_point");
    s.tablePath = dir.file("DMI");
    s.memoryDevice = dir.file("mem");
    s.firmwareDevice = dir.file("smbios");
    return s;
}

inline void write_bytes(const std::string& path, const smbiosgen::Bytes& b)
{
    qrtest::spit(path, std::string(b.begin(), b.end()));
}

// A 1 MiB stand-in for the memory device with the given bytes at their physical addresses.
inline void write_memory(const std::string& path, const std::map<uint64_t, smbiosgen::Bytes>& pieces)
{
    std::string mem(0x100000, '\0');
    for (const auto& [address, bytes] : pieces)
        mem.replace(address, bytes.size(), std::string(bytes.begin(), bytes.end()));
    qrtest::spit(path, mem);
}

// Makes the process-wide sources those of dir for the lifetime of the object.
class ScopedSources
{
  public:
    explicit ScopedSources(const SMBIOSSources& s) : saved_(SMBIOSSourcePaths()) { SMBIOSSourcePaths() = s; }
    ~ScopedSources() { SMBIOSSourcePaths() = saved_; }
    ScopedSources(const ScopedSources&) = delete;
    ScopedSources& operator=(const ScopedSources&) = delete;

  private:
    SMBIOSSources saved_;
};

} // namespace smbiostest
