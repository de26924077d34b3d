#pragma once
// The machine's SMBIOS structure table and the few answers the package needs
// from it. One object per request; it owns the table it fetched.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Where the table comes from. The program always uses the defaults; tests
// point the members at synthetic files.
struct SMBIOSSources {
    std::string entryPointPath = "/sys/firmware/dmi/tables/smbios_entry_point";
    std::string tablePath = "/sys/firmware/dmi/tables/DMI";
    std::string memoryDevice = "/dev/mem";
    std::string firmwareDevice = "/dev/char/mem/smbios"; // VMware ESXi
};

// The sources new inventories use (a test seam; the program never changes them).
SMBIOSSources& SMBIOSSourcePaths();

// True when a sysfs entry point may be trusted: all bytes sum to zero, and a "_SM_" point also carries a
// valid "_DMI_" intermediate part. Logs the reason for a rejection.
bool IsAcceptableSysfsEntryPoint(const uint8_t* data, size_t size);

class CSMBIOSInventory
{
  public:
    static constexpr uint8_t kBIOSInformation = 0;
    static constexpr uint8_t kSystemInformation = 1;
    static constexpr uint8_t kOEMStrings = 11;
    static constexpr uint8_t kRevisionStructure = 208;
    static constexpr uint8_t kEndOfTable = 127;

    // Opens the diagnostic log "baseutils.log" when "kitdebuglog" is in the working directory.
    CSMBIOSInventory();
    explicit CSMBIOSInventory(SMBIOSSources sources);
    virtual ~CSMBIOSInventory();
    CSMBIOSInventory(const CSMBIOSInventory&) = delete;
    CSMBIOSInventory& operator=(const CSMBIOSInventory&) = delete;

    // Obtains the table from sysfs, else the memory device, else the ESXi firmware device.
    bool FetchRawBIOSTable();
    // Releases the table (buffer or mapping); queries afterwards find no table.
    void FreeRawBIOSTable();
    // Takes the given bytes as the structure table (parsers and tests start from bytes).
    void AdoptTable(std::vector<uint8_t> table);

    // The instance-th (from 0) structure of type before the end-of-table structure; its start and
    // formatted length, which always lies inside the table.
    bool getSMBIOSStruct(uint8_t type, int instance, const uint8_t*& structure, uint8_t& formattedLength) const;
    // Type 208: length raw bytes at offset. Type 11: string number offset. Others: the string whose
    // number is the byte at offset. String number 0 gives "" and true.
    bool getDataFromTable(uint8_t type, int offset, int length, int instance, std::string& out) const;
    // Raw bytes of the first type-208 structure.
    bool getDataFromTable(int offset, int length, std::string& out) const;

    // Each returns "" (and logs why) when the value is missing.
    std::string GetVendorName() const;
    std::string GetBiosVersion() const;
    std::string GetManufacturerName() const;
    std::string GetProductName() const;
    std::string GetSerialNumber() const;
    std::string GetOEMName() const;

    // "0x" + 2 or 4 uppercase hex digits from the revision structure, the memory fallback when that is
    // missing, "" on a machine whose first OEM string is not "Vorn System".
    std::string GetSystemID() const;
    // "0x" + 2 or 4 lowercase hex digits read from BIOS memory at 0xFE845 / 0xFE840; "" when none.
    std::string GetSystemIdFromMemory() const;
    // Copies length bytes at a physical address (within one page) from the memory device.
    bool GetValueByOffset(uint64_t address, size_t length, uint8_t* out) const;

    const uint8_t* Table() const { return m_pTable; }
    int32_t TableLength() const { return m_tableLength; }

  private:
    bool FetchRawBIOSTableLinux();
    bool FetchRawBIOSTableLinuxFromDMI();
    bool FetchFromMemoryDevice(int fd);
    bool FetchFromFirmwareDevice(int fd);
    void ReleaseTable();
    bool IsVornSystem() const;
    std::string GetStringValue(uint8_t type, int offset, const char* getter, const char* failure) const;

    SMBIOSSources m_sources;
    const uint8_t* m_pTable = nullptr;
    int32_t m_tableLength = 0;
    uint8_t m_heapOrigin = 0;
    void* m_mapBase = nullptr;
    uint32_t m_mapLength = 0;
    std::vector<uint8_t> m_buffer; // owns the table unless it is mapped
};
