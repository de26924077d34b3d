// Obtaining the SMBIOS structure table: the sysfs files, else the memory
// device's BIOS area, else the ESXi firmware device; and single reads of
// physical memory.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <new>
#include <optional>

#include "qr_QRBaseUtils/DiagnosticLog.h"
#include "qr_QRBaseUtils/SMBIOSInventory.h"
#include "util/file_io.h"
#include "util/little_endian.h"
#include "util/unique_fd.h"

namespace
{

// The physical BIOS area scanned for the 32-bit entry point, and the size of that entry point as
// read from the firmware device.
constexpr uint64_t kBIOSAreaStart = 0xF0000;
constexpr size_t kBIOSAreaLength = 0xFFFF;
constexpr size_t kEntryPoint2Length = 31;

uint8_t byte_sum(const uint8_t* p, size_t n)
{
    // Sum modulo 256. A checksummed area is valid when its bytes add to 0, e.g. 0x10 and 0xF0.
    uint8_t sum = 0;
    for (size_t i = 0; i < n; ++i)
        sum = static_cast<uint8_t>(sum + p[i]);
    return sum;
}

using util::le16;
using util::le32;

size_t page_size()
{
    long p = ::sysconf(_SC_PAGESIZE);
    // Falls back to 4096 when sysconf reports no size.
    return p > 0 ? static_cast<size_t>(p) : 4096;
}

// A regular file standing in for the memory device must cover the range, or
// touching the mapping would kill the process with SIGBUS.
bool mappable(int fd, uint64_t start, size_t length)
{
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return false;
    // Device files are not sized by fstat, so only regular files are checked. An fstat failure
    // refuses the mapping.
    if (!S_ISREG(st.st_mode))
        return true;
    return start + length <= static_cast<uint64_t>(st.st_size);
}

// A read-only mapping, or null; released with munmap by the owner.
void* map_range(int fd, uint64_t start, size_t length, int flags)
{
    // A zero length is refused, and a start beyond LLONG_MAX cannot become an off_t. Callers pass
    // a page-aligned start, as mmap requires of the offset.
    if (length == 0 || start > static_cast<uint64_t>(LLONG_MAX) || !mappable(fd, start, length))
        return nullptr;
    void* p = ::mmap(nullptr, length, PROT_READ, flags, fd, static_cast<off_t>(start));
    return p == MAP_FAILED ? nullptr : p;
}

// Reads up to length bytes at offset; the number read (0 on error or end of file).
size_t read_at(int fd, uint8_t* out, size_t length, off_t offset)
{
    size_t done = 0;
    // Short reads are continued and EINTR is retried, so a partial count means end of file or an
    // error.
    while (done < length) {
        ssize_t n = ::pread(fd, out + done, length - done, offset + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    return done;
}

} // namespace

bool IsAcceptableSysfsEntryPoint(const uint8_t* data, size_t size)
{
    // An empty buffer skips this check and, being under four bytes, is accepted.
    if (size > 0 && byte_sum(data, size) != 0) {
        QR_DIAG_LOG("Entry point buffer checksum validation failed.");
        return false;
    }
    // Only the 32-bit entry point has an intermediate part to check; a
    // 64-bit one ("_SM3_") is trusted on its checksum alone.
    if (size < 4 || std::memcmp(data, "_SM_", 4) != 0)
        return true;
    uint8_t intermediate[16] = {};
    // Bytes 16 to 31 are copied with zero padding, so a short point fails the "_DMI_" match
    // instead of being read past its end.
    if (size > 16)
        std::memcpy(intermediate, data + 16, std::min<size_t>(16, size - 16));
    if (std::memcmp(intermediate, "_DMI_", 5) != 0) {
        QR_DIAG_LOG("Failed to find intermediate anchor string as _DMI_");
        return false;
    }
    if (byte_sum(intermediate, sizeof intermediate) != 0) {
        QR_DIAG_LOG("Entry point buffer checksum validation failed.");
        return false;
    }
    return true;
}

void CSMBIOSInventory::ReleaseTable()
{
    if (m_mapBase)
        ::munmap(m_mapBase, m_mapLength);
    m_mapBase = nullptr;
    m_mapLength = 0;
    // Swapping with an empty vector frees the capacity as well. Every field is reset, so a second
    // call finds nothing to release.
    std::vector<uint8_t>().swap(m_buffer);
    m_pTable = nullptr;
    m_tableLength = 0;
    m_heapOrigin = 0;
}

void CSMBIOSInventory::FreeRawBIOSTable()
{
    QR_DIAG_LOG("Entered FreeRawBIOSTable");
    if (m_mapBase)
        QR_DIAG_LOG("Cleaning up memory of Virtual Map Address by munmap.");
    ReleaseTable();
    QR_DIAG_LOG("Exiting FreeRawBIOSTable");
}

bool CSMBIOSInventory::FetchRawBIOSTable()
{
    QR_DIAG_LOG("Entered FetchRawBIOSTable");
    // Released first, so a failed fetch leaves no table from an earlier one.
    ReleaseTable();
    bool ok = false;
    try {
        ok = FetchRawBIOSTableLinux();
    } catch (...) {
        // Only an allocation can fail here; the table is left empty.
        ReleaseTable();
        QR_DIAG_LOG("Exception occured");
    }
    QR_DIAG_LOG("Exiting FetchRawBIOSTable");
    return ok;
}

bool CSMBIOSInventory::FetchRawBIOSTableLinux()
{
    QR_DIAG_LOG("Entered FetchRawBIOSTableLinux");
    if (FetchRawBIOSTableLinuxFromDMI())
        return true;
    util::UniqueFd fd(::open(m_sources.memoryDevice.c_str(), O_RDONLY | O_CLOEXEC));
    // Once the memory device opens, its result is final. The firmware device is tried only when
    // the memory device cannot be opened.
    if (fd)
        return FetchFromMemoryDevice(fd.get());
    fd.reset(::open(m_sources.firmwareDevice.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd)
        return false;
    m_heapOrigin = 1;
    return FetchFromFirmwareDevice(fd.get());
}

bool CSMBIOSInventory::FetchRawBIOSTableLinuxFromDMI()
{
    QR_DIAG_LOG("Entered FetchRawBIOSTableLinuxFromDMI");
    bool ok = false;
    std::optional<std::string> entry = util::read_file(m_sources.entryPointPath);
    if (entry && IsAcceptableSysfsEntryPoint(reinterpret_cast<const uint8_t*>(entry->data()), entry->size())) {
        std::optional<std::string> table = util::read_file(m_sources.tablePath);
        // An empty table answers nothing; let the other sources try.
        if (table && !table->empty() && table->size() <= static_cast<size_t>(INT32_MAX)) {
            AdoptTable(std::vector<uint8_t>(table->begin(), table->end()));
            ok = true;
        }
    }
    QR_DIAG_LOG("Exiting FetchRawBIOSTableLinuxFromDMI");
    return ok;
}

bool CSMBIOSInventory::FetchFromMemoryDevice(int fd)
{
    QR_DIAG_LOG("Found Linux System");
    const size_t page = page_size();
    // The mapping must start on a page boundary. With 4096-byte pages, lead is 0 and the window is
    // the 0xFFFF bytes from 0xF0000.
    const size_t lead = kBIOSAreaStart % page;
    const size_t windowLength = lead + kBIOSAreaLength;
    auto* window = static_cast<const uint8_t*>(map_range(fd, kBIOSAreaStart - lead, windowLength, MAP_SHARED));
    if (!window) {
        QR_DIAG_LOG("Unable to map requested Address range for EPS");
        return false;
    }

    size_t at = windowLength;
    // The anchor is looked for every 8 bytes from the start of the area.
    for (size_t off = lead; off + 4 <= windowLength; off += 8)
        if (std::memcmp(window + off, "_SM_", 4) == 0) {
            at = off;
            break;
        }
    if (at == windowLength) {
        QR_DIAG_LOG("No Entry Point Structure Found");
        ::munmap(const_cast<uint8_t*>(window), windowLength);
        return false;
    }
    QR_DIAG_LOG("Anchor String matched");
    // The fields up to the table address, and every byte the checksum
    // covers, must lie inside the window.
    const uint8_t* ep = window + at;
    const size_t room = windowLength - at;
    const uint8_t epLength = room > 5 ? ep[5] : 0;
    // The first 28 bytes reach the end of the table address field. The checksum covers the length
    // given at byte 5, and a length of 0 skips it.
    if (room < 28 || epLength > room || (epLength != 0 && byte_sum(ep, epLength) != 0)) {
        QR_DIAG_LOG("Checksum Failure");
        ::munmap(const_cast<uint8_t*>(window), windowLength);
        return false;
    }
    // The 32-bit entry point holds the table length at byte 22 and the table's physical address at
    // byte 24. Both are copied before the window is unmapped.
    const uint16_t tableLength = le16(ep + 22);
    const uint32_t address = le32(ep + 24);
    ::munmap(const_cast<uint8_t*>(window), windowLength);

    // Example: address 0xE9A30 with 4096-byte pages gives inPage 0xA30, a mapping of
    // tableLength+0xA30 bytes from 0xE9000, and m_pTable at base+0xA30. A table length of 0 maps
    // nothing and fails.
    const size_t inPage = address % page;
    const size_t mapLength = tableLength + inPage;
    void* base = tableLength == 0 ? nullptr : map_range(fd, address - inPage, mapLength, MAP_SHARED);
    if (!base) {
        QR_DIAG_LOG("Unable to map requested Address range for SMBIOS Tables");
        return false;
    }
    m_mapBase = base;
    // The mapping belongs to the object until ReleaseTable unmaps it.
    m_mapLength = static_cast<uint32_t>(mapLength);
    m_pTable = static_cast<const uint8_t*>(base) + inPage;
    m_tableLength = tableLength;
    return true;
}

bool CSMBIOSInventory::FetchFromFirmwareDevice(int fd)
{
    QR_DIAG_LOG("Found ESXi System");
    uint8_t ep[kEntryPoint2Length] = {};
    // Any non-empty read passes; bytes not read stay zero.
    if (read_at(fd, ep, sizeof ep, 0) == 0) {
        QR_DIAG_LOG("Unable to read from table");
        return false;
    }
    if (std::memcmp(ep, "_SM_", 4) != 0) {
        QR_DIAG_LOG("Anchor String didn't match");
        return false;
    }
    QR_DIAG_LOG("Anchor String matched");
    // A length beyond the bytes read cannot be checked, so it is refused.
    const uint8_t epLength = ep[5];
    if (epLength != 0 && (epLength > sizeof ep || byte_sum(ep, epLength) != 0)) {
        QR_DIAG_LOG("Checksum Failure");
        return false;
    }
    std::vector<uint8_t> table(le16(ep + 22), 0);
    // The table is read from just after the entry point, e.g. offset 31 for a length byte of 31. A
    // zero length or nothing read fails, and a short read shrinks the table.
    size_t got = read_at(fd, table.data(), table.size(), epLength);
    if (got == 0) {
        QR_DIAG_LOG("Unable to read from table");
        return false;
    }
    table.resize(got);
    AdoptTable(std::move(table));
    // Set after AdoptTable, because its ReleaseTable clears the flag.
    m_heapOrigin = 1;
    return true;
}

bool CSMBIOSInventory::GetValueByOffset(uint64_t address, size_t length, uint8_t* out) const
{
    QR_DIAG_LOG("GetValueByOffset(): Inside GetValueByOffset");
    util::UniqueFd fd(::open(m_sources.memoryDevice.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd)
        return false;
    const size_t page = page_size();
    // One page around the address is mapped. Example: 0xFE845 with 4096-byte pages maps from
    // 0xFE000 and reads at 0x845. A read that would cross the page end is refused.
    const size_t inPage = address % page;
    void* base = map_range(fd.get(), address - inPage, page, MAP_PRIVATE);
    if (!base) {
        QR_DIAG_LOG("GetValueByOffset(): Unable to map requested Address range");
        return false;
    }
    bool ok = inPage + length <= page;
    if (ok) {
        std::memcpy(out, static_cast<const uint8_t*>(base) + inPage, length);
        QR_DIAG_LOG("GetValueByOffset(): Exiting GetValueByOffset()");
    } else {
        QR_DIAG_LOG("GetValueByOffset(): Invalid offset requested");
    }
    ::munmap(base, page);
    return ok;
}
