// The FAT volume-label reader on images made by mkfs.vfat at test time, and on
// hostile variants of them: never a read outside the image, never a hang,
// just no label.
#include <gtest/gtest.h>

#include <cstring>

#include "PMDataCollector/FATVolumeLabel.h"
#include "pmdata_sim.h"

using namespace pmsim;

namespace
{

struct Volume {
    int fatBits;
    // sizeKiB is passed to MakeFATImage as the image size for each FAT width.
    unsigned sizeKiB; // FAT32 needs more than 65524 clusters of one sector
};
const Volume kVolumes[] = {{12, 1024}, {16, 16 * 1024}, {32, 40 * 1024}};

// Presents the image file as a simulated device that spans the whole file, from offset 0 to its
// size.
std::string label_of_file(const std::string& image)
{
    SimulatedStorage storage;
    storage.Add("/dev/sdz", SimDevice{std::nullopt, std::nullopt, std::nullopt, std::nullopt, image, 0,
                                      std::filesystem::file_size(image)});
    std::unique_ptr<IStorageDevice> device = storage.Open("/dev/sdz");
    return ReadFATVolumeLabel(*device);
}

std::string label_of_bytes(const std::string& bytes)
{
    return ReadFATVolumeLabel(*MemoryDevice(bytes));
}

// Little-endian: put16(b, 11, 513) writes 0x01 then 0x02.
void put16(std::string& bytes, size_t at, uint16_t value)
{
    bytes[at] = static_cast<char>(value & 0xFF);
    bytes[at + 1] = static_cast<char>(value >> 8);
}

void put32(std::string& bytes, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

uint32_t get16(const std::string& bytes, size_t at)
{
    // Each char is cast to uint8_t first, so bytes above 0x7F are not sign-extended.
    return static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8;
}

uint32_t get32(const std::string& bytes, size_t at)
{
    return get16(bytes, at) | get16(bytes, at + 2) << 16;
}

// Labelled FAT16 and FAT32 images and their leading bytes, made once.
class FATImages : public ::testing::Test
{
  protected:
    // The images are built once per suite. Each test works on an in-memory copy of their leading
    // bytes.
    static void SetUpTestSuite()
    {
        dir_ = new qrtest::TempDir;
        ASSERT_TRUE(MakeFATImage(dir_->file("fat16.img"), 16, "SECUPD", 16 * 1024));
        ASSERT_TRUE(MakeFATImage(dir_->file("fat32.img"), 32, "SECUPD", 40 * 1024));
        // Only the first 256 KiB and 2 MiB are kept. The label assertions at the start of the
        // tests show the label is still found within them.
        fat16_ = new std::string(qrtest::slurp(dir_->file("fat16.img")).substr(0, 256 * 1024));
        fat32_ = new std::string(qrtest::slurp(dir_->file("fat32.img")).substr(0, 2 * 1024 * 1024));
    }
    static void TearDownTestSuite()
    {
        delete fat16_;
        delete fat32_;
        delete dir_;
    }

    // Byte offset of the FAT32 root directory's first cluster.
    static size_t fat32_root_offset()
    {
        const std::string& b = *fat32_;
        uint32_t bps = get16(b, 11), spc = static_cast<uint8_t>(b[13]), reserved = get16(b, 14),
                 fats = static_cast<uint8_t>(b[16]), fatSize = get32(b, 36), root = get32(b, 44);
        // Sectors before the data area are the reserved ones plus every FAT. Cluster numbers start
        // at 2, so the root lies (root - 2) clusters further on, all multiplied by the sector
        // size.
        return (static_cast<size_t>(reserved) + fats * fatSize + (root - 2) * spc) * bps;
    }
    // The first FAT follows the reserved sectors, with four bytes per FAT32 entry.
    static size_t fat32_entry_offset(uint32_t cluster) { return get16(*fat32_, 14) * get16(*fat32_, 11) + cluster * 4; }

    static qrtest::TempDir* dir_;
    static std::string* fat16_;
    static std::string* fat32_;
};

qrtest::TempDir* FATImages::dir_ = nullptr;
std::string* FATImages::fat16_ = nullptr;
std::string* FATImages::fat32_ = nullptr;

} // namespace

TEST(FATVolumeLabel, ReadsLabelledAndUnlabelledVolumesOfEachKind)
{
    qrtest::TempDir dir;
    for (const Volume& volume : kVolumes) {
        // An empty label asks for an unlabelled volume, which must read back as empty.
        for (const std::string label : {"SECUPD", "SECUPD2", ""}) {
            SCOPED_TRACE("FAT" + std::to_string(volume.fatBits) + " label '" + label + "'");
            std::string image = dir.file("v" + std::to_string(volume.fatBits) + label + ".img");
            ASSERT_TRUE(MakeFATImage(image, volume.fatBits, label, volume.sizeKiB));
            EXPECT_EQ(label_of_file(image), label);
        }
    }
}

TEST(FATVolumeLabel, LabelEntryFoundAmongFilesOfTheRootDirectory)
{
    qrtest::TempDir dir;
    std::filesystem::create_directories(dir.file("content/kit"));
    qrtest::spit(dir.file("content/readme.txt"), "x");
    qrtest::spit(dir.file("content/kit/KITCtrl.xml"), "<x/>");
    for (const Volume& volume : kVolumes) {
        SCOPED_TRACE(volume.fatBits);
        std::string image = dir.file("files" + std::to_string(volume.fatBits) + ".img");
        ASSERT_TRUE(MakeFATImage(image, volume.fatBits, "SECUPD", volume.sizeKiB));
        ASSERT_TRUE(CopyIntoImage(image, dir.file("content")));
        EXPECT_EQ(label_of_file(image), "SECUPD");
    }
}

TEST_F(FATImages, HostileBootSectorsGiveNoLabel)
{
    // The unmodified prefix yields the label, so every empty result below comes from the mutation.
    ASSERT_EQ(label_of_bytes(*fat16_), "SECUPD");
    struct Case {
        const char* name;
        std::function<void(std::string&)> mutate;
    };
    // Standard boot-sector offsets: 11 bytes per sector, 13 sectors per cluster, 14 reserved
    // sectors, 16 FAT count, 22 FAT size, 54 file-system name.
    const Case cases[] = {
        {"sector size 0", [](std::string& b) { put16(b, 11, 0); }},
        {"odd sector size", [](std::string& b) { put16(b, 11, 513); }},
        {"sector size 8192", [](std::string& b) { put16(b, 11, 8192); }},
        {"no sectors per cluster", [](std::string& b) { b[13] = 0; }},
        {"no file-system name", [](std::string& b) { std::memset(b.data() + 54, ' ', 8); }},
        {"reserved sectors past the end", [](std::string& b) { put16(b, 14, 0xFFFF); }},
        {"huge FATs, no data area",
         [](std::string& b) {
             b[16] = static_cast<char>(0xFF);
             put16(b, 22, 0xFFFF);
         }},
        {"truncated before the root directory", [](std::string& b) { b.resize(1024); }},
        {"truncated inside the boot sector", [](std::string& b) { b.resize(300); }},
        {"empty device", [](std::string& b) { b.clear(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes = *fat16_;
        c.mutate(bytes);
        EXPECT_EQ(label_of_bytes(bytes), "");
    }
}

TEST_F(FATImages, RootEntryCountPastTheEndStopsAtTheImage)
{
    // Every root entry carries attributes, so the scan runs until the image ends.
    std::string bytes = *fat16_;
    // Offset 17 holds the root entry count, here set to its maximum.
    put16(bytes, 17, 0xFFFF);
    // The root follows the reserved sectors and all FATs. 512 is the image's sector size.
    const size_t root = (get16(bytes, 14) + static_cast<uint8_t>(bytes[16]) * get16(bytes, 22)) * 512;
    // Entries from the second one on get attribute 0x20, so none of them ends the scan.
    for (size_t at = root + 32; at + 32 <= bytes.size(); at += 32)
        bytes[at + 11] = 0x20;
    // 64 entries plus 7 bytes, so the image ends partway through an entry.
    bytes.resize(root + 64 * 32 + 7); // ends inside an entry
    EXPECT_EQ(label_of_bytes(bytes), "SECUPD");
    // The last label entry before the first entry without attributes is the label.
    std::memcpy(bytes.data() + root + 5 * 32, "OTHER      \x08", 12);
    EXPECT_EQ(label_of_bytes(bytes), "OTHER");
}

TEST_F(FATImages, HostileFAT32RootChainsGiveNoLabel)
{
    ASSERT_EQ(label_of_bytes(*fat32_), "SECUPD");
    const size_t root = fat32_root_offset();
    const uint32_t rootCluster = get32(*fat32_, 44);
    // A root cluster full of directory entries, so that the search goes on along the chain.
    std::string noLabel = *fat32_;
    // Sixteen directory entries (attribute 0x10) fill the first 512 bytes and overwrite the label,
    // so the search has to follow the chain.
    for (size_t at = root; at < root + 512; at += 32) {
        std::memcpy(noLabel.data() + at, "DIR        \x10", 12);
    }
    struct Case {
        const char* name;
        uint32_t next; // FAT entry of the root cluster
    };
    const Case cases[] = {
        {"chain loops on itself", rootCluster},         {"chain loops with high bits set", 0xF0000000 | rootCluster},
        {"chain points past the clusters", 0x0FFFFFF0}, {"chain points to a free cluster number", 0},
        {"chain points past the image", 70000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes = noLabel;
        // Writes the case's value as the root cluster's FAT entry.
        put32(bytes, fat32_entry_offset(rootCluster), c.next);
        EXPECT_EQ(label_of_bytes(bytes), "");
    }
    for (uint32_t cluster : {0u, 1u, 0x0FFFFFFFu}) {
        SCOPED_TRACE(cluster);
        std::string bytes = *fat32_;
        // Offset 44 holds the root's first cluster: 0 and 1 lie below the first data cluster, and
        // 0x0FFFFFFF is the end-of-chain value.
        put32(bytes, 44, cluster);
        EXPECT_EQ(label_of_bytes(bytes), "");
    }
    // The copy ends 16 bytes into the root cluster, partway through its first entry.
    std::string truncated = fat32_->substr(0, root + 16); // ends inside the label entry
    EXPECT_EQ(label_of_bytes(truncated), "");
}
