/*
 * Finds a FAT volume label by reading only the boot sector, the root directory and, on FAT32, the
 * FAT entries of the root chain. All reads go through CachedReader, which fills a fixed head block
 * once and a single 4096-byte window for anything beyond it. Scanning consecutive 32-byte
 * directory entries therefore costs one device read per block. The boot sector's fields fix the
 * layout, and the cluster count then picks either the fixed FAT12/16 root area or the FAT32
 * cluster chain.
 */
#include "PMDataCollector/FATVolumeLabel.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace
{

// Reads the device through a cache: the head where boot sector, FATs and
// small root directories lie is read at once, the rest through one window.
class CachedReader
{
  public:
    explicit CachedReader(IStorageDevice& device) : device_(device) {}

    // Copies length bytes at offset; false when any of them lies past what the device gives.
    bool Read(uint64_t offset, uint8_t* out, size_t length)
    {
        while (length > 0) {
            const std::vector<uint8_t>* block;
            uint64_t blockStart;
            // A read that starts in the head but runs past 0x11000 bytes continues from the window
            // on the next pass of the loop.
            if (offset < kHeadSize) {
                if (!headRead_) {
                    head_ = Fill(0, kHeadSize);
                    headRead_ = true;
                }
                block = &head_;
                blockStart = 0;
            } else {
                // Aligns down to the window size, so offset 0x12345 uses the window at 0x12000.
                uint64_t start = offset & ~static_cast<uint64_t>(kWindowSize - 1);
                if (!windowRead_ || windowStart_ != start) {
                    window_ = Fill(start, kWindowSize);
                    windowStart_ = start;
                    windowRead_ = true;
                }
                block = &window_;
                blockStart = start;
            }
            uint64_t at = offset - blockStart;
            // A short block comes from the device's end or a failed read; for example, offset 5000
            // on a device that gave only 4096 head bytes fails here.
            if (at >= block->size())
                return false;
            size_t n = std::min<uint64_t>(length, block->size() - at);
            std::memcpy(out, block->data() + at, n);
            out += n;
            offset += n;
            length -= n;
        }
        return true;
    }

  private:
    static constexpr uint64_t kHeadSize = 0x11000;
    static constexpr uint64_t kWindowSize = 4096;

    // Up to size bytes at offset, fewer at the end of the device or on a read error.
    std::vector<uint8_t> Fill(uint64_t offset, uint64_t size)
    {
        std::vector<uint8_t> bytes(size);
        size_t got = 0;
        while (got < size) {
            ssize_t n = device_.ReadAt(offset + got, std::span<uint8_t>(bytes.data() + got, size - got));
            // ReadAt returns 0 at the device's end and a negative value on error, and both end the
            // fill.
            if (n <= 0)
                break;
            got += static_cast<size_t>(n);
        }
        bytes.resize(got);
        return bytes;
    }

    IStorageDevice& device_;
    std::vector<uint8_t> head_;
    bool headRead_ = false;
    std::vector<uint8_t> window_;
    uint64_t windowStart_ = 0;
    bool windowRead_ = false;
};

constexpr size_t kEntrySize = 32;
constexpr uint8_t kAttributeVolumeLabel = 0x08;
constexpr uint64_t kFAT32Threshold = 0xFFF4; // more clusters than this: FAT32
constexpr int kMaxRootClusters = 99;

uint16_t le16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint32_t le32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

bool at(const std::array<uint8_t, 512>& boot, size_t offset, const char* text)
{
    return std::memcmp(boot.data() + offset, text, std::strlen(text)) == 0;
}

std::string label_text(const uint8_t* entry)
{
    size_t n = 0;
    while (n < 11 && entry[n] != 0)
        ++n;
    while (n > 0 && entry[n - 1] == ' ')
        --n;
    return std::string(reinterpret_cast<const char*>(entry), n);
}

} // namespace

std::string ReadFATVolumeLabel(IStorageDevice& device)
{
    CachedReader reader(device);
    std::array<uint8_t, 512> boot{};
    if (!reader.Read(0, boot.data(), boot.size()))
        return {};
    // The file-system type text sits at offset 54 in the FAT12/16 boot sector layout and at 82 in
    // the FAT32 one.
    if (!at(boot, 82, "MSWIN") && !at(boot, 82, "FAT32   ") && !at(boot, 54, "FAT16   ") && !at(boot, 54, "MSDOS") &&
        !at(boot, 54, "FAT12   "))
        return {};
    const uint64_t bytesPerSector = le16(&boot[11]);
    if (bytesPerSector != 512 && bytesPerSector != 1024 && bytesPerSector != 2048 && bytesPerSector != 4096)
        return {};
    const uint64_t sectorsPerCluster = boot[13];
    if (sectorsPerCluster == 0)
        return {};
    const uint64_t reserved = le16(&boot[14]);
    const uint64_t fatCount = boot[16];
    const uint64_t rootEntries = le16(&boot[17]);
    // A zero 16-bit field means the 32-bit field at 36 (sectors per FAT) or at 32 (total sectors)
    // holds the value.
    const uint64_t fatSize = le16(&boot[22]) != 0 ? le16(&boot[22]) : le32(&boot[36]);
    const uint64_t totalSectors = le16(&boot[19]) != 0 ? le16(&boot[19]) : le32(&boot[32]);
    // Rounded up: 512 root entries of 32 bytes on 512-byte sectors give 32 sectors, while FAT32
    // reports 0 entries and so 0 sectors.
    const uint64_t rootDirSectors = (rootEntries * kEntrySize + bytesPerSector - 1) / bytesPerSector;
    const uint64_t firstRootSector = reserved + fatCount * fatSize;
    const uint64_t metaSectors = firstRootSector + rootDirSectors;
    // The number of data clusters decides the FAT type; a boot sector whose metadata exceeds the
    // total gives 0, which takes the FAT12/16 path.
    const uint64_t clusters = totalSectors > metaSectors ? (totalSectors - metaSectors) / sectorsPerCluster : 0;

    uint8_t entry[kEntrySize];
    if (clusters <= kFAT32Threshold) {
        // The label is the last label entry before the first entry without attributes.
        std::string label;
        const uint64_t rootOffset = firstRootSector * bytesPerSector;
        for (uint64_t i = 0; i < rootEntries; ++i) {
            if (!reader.Read(rootOffset + i * kEntrySize, entry, kEntrySize) || entry[11] == 0)
                break;
            if (entry[11] == kAttributeVolumeLabel)
                label = label_text(entry);
        }
        return label;
    }

    const uint64_t clusterBytes = sectorsPerCluster * bytesPerSector;
    // The top four bits of a FAT32 cluster number are masked off, here and for every FAT entry
    // read below.
    uint64_t cluster = le32(&boot[44]) & 0x0FFFFFFF;
    // The cap of 99 clusters stops a FAT chain that loops back on itself.
    for (int n = 0; n < kMaxRootClusters; ++n) {
        // Data clusters are numbered 2 to clusters + 1, and anything else ends the chain.
        if (cluster < 2 || cluster > clusters + 1)
            break;
        // With 8 sectors per cluster, 2080 metadata sectors and 512-byte sectors, cluster 3 starts
        // at (1 x 8 + 2080) x 512 = 1069056.
        const uint64_t offset = ((cluster - 2) * sectorsPerCluster + metaSectors) * bytesPerSector;
        for (uint64_t e = 0; e < clusterBytes; e += kEntrySize) {
            if (!reader.Read(offset + e, entry, kEntrySize) || entry[11] == 0)
                return {};
            if (entry[11] == kAttributeVolumeLabel)
                return label_text(entry);
        }
        uint8_t next[4];
        // The entry is read from the first FAT, which holds 4 bytes per cluster right after the
        // reserved sectors.
        if (!reader.Read(reserved * bytesPerSector + cluster * 4, next, sizeof next))
            break;
        cluster = le32(next) & 0x0FFFFFFF;
    }
    return {};
}
