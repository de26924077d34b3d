// Walking the structure table and the getters built on it. Every read is
// checked against the table end: a table that runs out ends the walk.
#include "qr_QRBaseUtils/SMBIOSInventory.h"

#include <cstdio>
#include <cstring>

#include "qr_QRBaseUtils/DiagnosticLog.h"
#include "qr_QRBaseUtils/LinuxImpl.h"

// Heap-allocated and never freed. The default constructor copies it, so a change reaches only
// inventories built afterwards.
SMBIOSSources& SMBIOSSourcePaths()
{
    static SMBIOSSources* sources = new SMBIOSSources;
    return *sources;
}

CSMBIOSInventory::CSMBIOSInventory() : CSMBIOSInventory(SMBIOSSourcePaths()) {}

CSMBIOSInventory::CSMBIOSInventory(SMBIOSSources sources) : m_sources(std::move(sources))
{
    // Runs for each inventory, but Open does nothing once a log is open, so the first inventory
    // that sees the marker file opens it.
    if (IsFileExists("kitdebuglog"))
        DiagnosticLog::Instance().Open("baseutils.log");
}

CSMBIOSInventory::~CSMBIOSInventory()
{
    // FreeRawBIOSTable builds log strings that can throw. The fallback still releases the table
    // and keeps the exception out of the destructor.
    try {
        FreeRawBIOSTable();
    } catch (...) {
        ReleaseTable();
    }
}

void CSMBIOSInventory::AdoptTable(std::vector<uint8_t> table)
{
    ReleaseTable();
    // A table too long for the int32 length is dropped, and the object is left with no table.
    if (table.size() > static_cast<size_t>(INT32_MAX))
        return;
    m_buffer = std::move(table);
    // Moving the vector keeps its data pointer, so m_pTable stays valid while m_buffer owns the
    // bytes.
    m_pTable = m_buffer.data();
    m_tableLength = static_cast<int32_t>(m_buffer.size());
}

bool CSMBIOSInventory::getSMBIOSStruct(uint8_t type, int instance, const uint8_t*& structure,
                                       uint8_t& formattedLength) const
{
    QR_DIAG_LOG("getSMBIOSStruct:Entered getSMBIOSStruct");
    char hex[8];
    std::snprintf(hex, sizeof hex, "%x", type);
    QR_DIAG_LOG(std::string("Searching for SMBIOS structure: ") + hex);
    if (!m_pTable) {
        QR_DIAG_LOG("getSMBIOSStruct: BIOS Tables not initialized.");
        return false;
    }

    const uint8_t* table = m_pTable;
    const size_t end = static_cast<size_t>(m_tableLength);
    bool found = false;
    int seen = 0;
    // Each structure is a type byte, a length byte covering the formatted area, and then strings
    // ending in two zero bytes. The loop needs both header bytes in range.
    for (size_t pos = 0; pos + 2 <= end;) {
        uint8_t thisType = table[pos];
        uint8_t length = table[pos + 1];
        if (thisType == kEndOfTable)
            break;
        // A header shorter than its own four bytes or a formatted area past
        // the end means the table is broken; nothing after it can be trusted.
        if (length < 4 || pos + length > end)
            break;
        if (thisType == type) {
            QR_DIAG_LOG("getSMBIOSStruct:Requested structure found");
            // Instances count from 0 among structures of this type. A negative instance never
            // matches, and the walk runs to the end.
            if (seen == instance) {
                QR_DIAG_LOG("getSMBIOSStruct:Requested Instance number of the structure found");
                structure = table + pos;
                formattedLength = length;
                found = true;
                break;
            }
            ++seen;
        }
        // Skip the string set: it ends at the first pair of zero bytes.
        size_t i = pos + length;
        // Example: formatted length 0x18 at pos 0 followed by "A\0B\0\0" stops i at 27, the first
        // byte of the zero pair, so the next structure starts at 29. A structure without strings
        // has the pair right at pos+length.
        while (i + 1 < end && (table[i] != 0 || table[i + 1] != 0))
            ++i;
        if (i + 1 >= end)
            break;
        pos = i + 2;
    }
    QR_DIAG_LOG("getSMBIOSStruct:Exiting getSMBIOSStruct");
    return found;
}

bool CSMBIOSInventory::getDataFromTable(uint8_t type, int offset, int length, int instance, std::string& out) const
{
    QR_DIAG_LOG("Entered getDataFromTable");
    out.clear();
    const uint8_t* structure = nullptr;
    uint8_t formatted = 0;
    if (!getSMBIOSStruct(type, instance, structure, formatted)) {
        QR_DIAG_LOG("Exiting getDataFromTable");
        return false;
    }

    if (type == kRevisionStructure) {
        QR_DIAG_LOG("Vorn Revision Structure Found");
        // Raw bytes must lie inside the formatted area. With formatted length 10, offset 8 and
        // length 2 read bytes 8 and 9.
        if (offset < 0 || length < 0 || offset + length > formatted)
            return false;
        out.assign(reinterpret_cast<const char*>(structure) + offset, static_cast<size_t>(length));
        QR_DIAG_LOG("Requested Information found" + std::string(out.c_str()));
        return true;
    }

    int number;
    if (type == kOEMStrings) {
        QR_DIAG_LOG("OEM Structure Found");
        // Type 11 holds only strings, so the offset is the string number itself. In every other
        // type the byte at offset names the string.
        number = offset;
    } else {
        if (offset < 0 || offset >= formatted)
            return false;
        number = structure[offset];
    }
    if (number == 0)
        return true; // "no string": an empty value, not an error
    if (number < 0)
        return false;

    // The number-th NUL-terminated string after the formatted area; an empty
    // string (a lone NUL) ends the set.
    const char* p = reinterpret_cast<const char*>(structure) + formatted;
    const char* tableEnd = reinterpret_cast<const char*>(m_pTable) + m_tableLength;
    // k counts strings from 1. Example: with "Foo\0Bar\0\0", number 2 gives "Bar", and number 3
    // reaches the lone NUL and fails. memchr never looks past the table end.
    for (int k = 1; p < tableEnd && *p != '\0'; ++k) {
        const char* nul = static_cast<const char*>(std::memchr(p, 0, static_cast<size_t>(tableEnd - p)));
        if (!nul)
            return false;
        if (k == number) {
            out.assign(p, nul);
            QR_DIAG_LOG("Requested Data Found: " + out);
            return true;
        }
        p = nul + 1;
    }
    return false;
}

bool CSMBIOSInventory::getDataFromTable(int offset, int length, std::string& out) const
{
    return getDataFromTable(kRevisionStructure, offset, length, 0, out);
}

std::string CSMBIOSInventory::GetStringValue(uint8_t type, int offset, const char* getter, const char* failure) const
{
    QR_DIAG_LOG(std::string("Entered ") + getter);
    std::string value;
    // Always instance 0. A value whose string number is 0 counts as missing here.
    if (!getDataFromTable(type, offset, 0, 0, value) || value.empty()) {
        QR_DIAG_LOG(failure);
        return {};
    }
    QR_DIAG_LOG(std::string("Exiting ") + getter);
    return value;
}

// In BIOS Information, byte 4 holds the vendor string number and byte 5 the version string number.
std::string CSMBIOSInventory::GetVendorName() const
{
    return GetStringValue(kBIOSInformation, 4, "GetVendorName", "Unable to fetch Vendor Name");
}

std::string CSMBIOSInventory::GetBiosVersion() const
{
    return GetStringValue(kBIOSInformation, 5, "GetBiosVersion", "Unable to fetch BIOS Version");
}

// In System Information, bytes 4, 5 and 7 hold the manufacturer, product name and serial number
// string numbers.
std::string CSMBIOSInventory::GetManufacturerName() const
{
    return GetStringValue(kSystemInformation, 4, "GetManufacturerName", "Unable to fetch Manufacturer Name");
}

std::string CSMBIOSInventory::GetProductName() const
{
    return GetStringValue(kSystemInformation, 5, "GetProductName", "Unable to fetch Product Name");
}

std::string CSMBIOSInventory::GetSerialNumber() const
{
    return GetStringValue(kSystemInformation, 7, "GetSerialNumber", "Unable to fetch Serial Number");
}

std::string CSMBIOSInventory::GetOEMName() const
{
    // String 1 of the first OEM Strings structure.
    return GetStringValue(kOEMStrings, 1, "GetOEMName", "Unable to fetch OEM Name");
}

bool CSMBIOSInventory::IsVornSystem() const
{
    QR_DIAG_LOG("Entered IsVornSystem");
    // An exact, case-sensitive match against the first OEM string; a missing string gives "" and
    // false.
    return GetOEMName() == "Vorn System";
}

std::string CSMBIOSInventory::GetSystemID() const
{
    QR_DIAG_LOG("Entered GetSystemID");
    if (!IsVornSystem()) {
        QR_DIAG_LOG("Skipping SystemID on Non-Vorn System");
        return {};
    }
    std::string bytes;
    // Byte 6 of the first revision structure. Without that structure or byte, the value is looked
    // for in BIOS memory instead.
    if (!getDataFromTable(6, 1, bytes) || bytes.size() != 1) {
        QR_DIAG_LOG("Unable to fetch Data");
        return GetSystemIdFromMemory();
    }
    char text[16];
    auto single = static_cast<uint8_t>(bytes[0]);
    if (single != 0xFE) {
        QR_DIAG_LOG("Single Byte System ID on the system");
        // Example: byte 0x3C gives "0x3C".
        std::snprintf(text, sizeof text, "0x%02X", single);
        return text;
    }
    // 0xFE says the identifier is the two-byte value at offset 8.
    if (!getDataFromTable(8, 2, bytes) || bytes.size() != 2) {
        QR_DIAG_LOG("Unable to fetch Single Byte System ID");
        return {};
    }
    // Little-endian: bytes 0x34 then 0x12 give 0x1234, printed "0x1234". A failed two-byte read
    // above returns "" without trying memory.
    unsigned value = static_cast<uint8_t>(bytes[0]) | (static_cast<unsigned>(static_cast<uint8_t>(bytes[1])) << 8);
    std::snprintf(text, sizeof text, "0x%04X", value);
    QR_DIAG_LOG("Exiting GetSystemID");
    return text;
}

std::string CSMBIOSInventory::GetSystemIdFromMemory() const
{
    uint8_t single = 0;
    if (!GetValueByOffset(0xFE845, 1, &single)) {
        QR_DIAG_LOG("GetSystemIdFromMemory(): GetValueByOffset Failed");
        return {};
    }
    char text[16];
    // 0x00 and 0xFE both pass the search on to the two-byte value. Any other byte, e.g. 0x41, is
    // returned as "0x41".
    if (single != 0x00 && single != 0xFE) {
        std::snprintf(text, sizeof text, "0x%02x", single);
        QR_DIAG_LOG(std::string("GetSystemIdFromMemory(): Found Single Byte system ID on the system: ") + text);
        return text;
    }
    QR_DIAG_LOG("Single byte System ID value is 0xFE. Checking two byte system ID on the system");
    uint8_t pair[2] = {0, 0};
    if (GetValueByOffset(0xFE840, 2, pair)) {
        // Little-endian, lowercase: bytes 0x0C, 0x06 give "0x060c". A value of zero counts as no
        // identifier.
        unsigned value = pair[0] | (static_cast<unsigned>(pair[1]) << 8);
        if (value != 0) {
            std::snprintf(text, sizeof text, "0x%04x", value);
            QR_DIAG_LOG(std::string("GetSystemIdFromMemory(): Found Two Byte system ID on the system: ") + text);
            return text;
        }
    }
    QR_DIAG_LOG("GetSystemIdFromMemory(): Unable to get system ID from memory");
    return {};
}
