#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <random>

#include "qr_common_utility/kit_archive.h"
#include "test_folder.h"
#include "util/unique_fd.h"
#include "zip_builder.h"

namespace
{

class KitArchiveTest : public ::testing::Test
{
  protected:
    int open_zip(const std::string& bytes)
    {
        write_bytes(dir / "pkg.bin", bytes);
        fd.reset(::open((dir / "pkg.bin").c_str(), O_RDONLY | O_CLOEXEC));
        return fd.get();
    }
    testsupport::TempDir dir;
    util::UniqueFd fd;
};

const std::string kStub(5000, '\x7f');

TEST_F(KitArchiveTest, ListsReadsAndSumsMembers)
{
    const int f = open_zip(build_zip({{"package.xml", std::string(3000, 'p'), 8},
                                      {"l64/", "", 0, 040755},
                                      {"Version.txt", "v1\n", 93},
                                      {"locked.bin", std::string(1000, 'e'), 0, {}, 1},
                                      {"odd.bin", std::string(500, 'o'), 98}},
                                     kStub));
    // The descriptor's offset is neither used nor changed.
    ::lseek(f, 17, SEEK_SET);
    std::string err;
    auto members = kit_list_members(f, &err);
    ASSERT_TRUE(members) << err;
    std::vector<std::pair<std::string, uint64_t>> got;
    for (const auto& m : *members)
        got.emplace_back(m.name, m.size);
    EXPECT_EQ(got,
              (std::vector<std::pair<std::string, uint64_t>>{
                  {"package.xml", 3000}, {"l64/", 0}, {"Version.txt", 3}, {"locked.bin", 1000}, {"odd.bin", 500}}));
    // Members that cannot be opened (encrypted, unknown method) do not count.
    EXPECT_EQ(kit_total_size(f, &err), 3003u);

    bool found = false;
    EXPECT_EQ(kit_read_member(f, "Version.txt", &found, &err), "v1\n");
    EXPECT_TRUE(found);
    EXPECT_EQ(kit_read_member(f, "version.txt", &found, &err), std::nullopt);
    EXPECT_FALSE(found);
    EXPECT_EQ(kit_read_member(f, "locked.bin", &found, &err), std::nullopt);
    EXPECT_TRUE(found);
    EXPECT_EQ(err, "member is encrypted");
    EXPECT_EQ(::lseek(f, 0, SEEK_CUR), 17);
}

TEST_F(KitArchiveTest, RefusesWhatIsNotAnArchive)
{
    const std::string zip = build_zip({{"a", "a", 0}}, kStub);
    struct Case {
        const char* label;
        std::string bytes;
    } cases[] = {
        {"empty file", ""},
        {"program without archive", kStub},
        {"end record cut", zip.substr(0, zip.size() - 1)},
        {"directory count too high",
         zip.substr(0, zip.size() - 12) + std::string("\x05\x00", 2) + zip.substr(zip.size() - 10)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::string err;
        const int f = open_zip(c.bytes);
        EXPECT_EQ(kit_list_members(f, &err), std::nullopt);
        EXPECT_FALSE(err.empty());
        EXPECT_EQ(kit_total_size(f, &err), std::nullopt);
    }
    std::string err;
    EXPECT_EQ(kit_list_members(-1, &err), std::nullopt);
}

// Lends rooms of an odd size, so that streamed members are decoded in pieces
// that end anywhere.
class PieceOutput : public KitOutput
{
  public:
    char* room(size_t* size) override
    {
        *size = sizeof piece_;
        return piece_;
    }
    bool commit(size_t n) override
    {
        data.append(piece_, n);
        return true;
    }
    std::string data;

  private:
    char piece_[4097];
};

// Members on both sides of the whole-member limit (decoded in one piece or
// streamed), empty ones, and ones whose data spans several read windows, by
// every method: each intact one reads back through both entry points, and a
// wrong recorded CRC or size is caught on either side.
TEST_F(KitArchiveTest, ReadsMembersOnBothSidesOfTheWholeMemberLimit)
{
    constexpr size_t kLimit = kKitWholeMemberLimit;
    std::mt19937 rng(5);
    std::string noise(3 * kKitReadWindow + 4321, '\0');
    for (auto& c : noise)
        c = static_cast<char>(rng());
    std::string text(kLimit + 1, '\0');
    for (size_t i = 0; i < text.size(); ++i)
        text[i] = "the quick brown fox jumps over the lazy dog\n"[(i * 7 + i / 4096) % 44];
    struct Content {
        const char* label;
        std::string data;
    } contents[] = {
        {"empty", ""},
        {"at the limit", text.substr(0, kLimit)},
        {"one byte past the limit", text},
        // Incompressible: its deflate or Zstandard data is larger than its content.
        {"stored data past the limit", noise.substr(0, kLimit)},
        {"across read windows", noise},
    };
    // LZMA with an end marker (flag bit 1) and without one, which ends at the recorded size.
    const std::pair<uint16_t, uint16_t> methods[] = {{0, 0}, {8, 0}, {93, 0}, {14, 2}, {14, 0}, {95, 0}};
    for (const auto& [method, flags] : methods) {
        const bool sized_lzma = method == 14 && flags == 0;
        for (const auto& c : contents) {
            SCOPED_TRACE(std::string(c.label) + ", method " + std::to_string(method) + ", flags " +
                         std::to_string(flags));
            const uint32_t crc = kit_crc32(0, c.data.data(), c.data.size());
            const std::string packed = pack({"m", c.data, method, {}, flags}); // once: LZMA takes its time
            struct Variant {
                const char* label;
                std::optional<uint32_t> crc;
                std::optional<uint64_t> size;
                const char* err; // nullptr: reads back intact
            } variants[] = {
                {"intact", {}, {}, nullptr},
                {"wrong CRC", crc ^ 1, {}, "CRC mismatch"},
                // Sized LZMA data has no end marker: the decoder stops at the
                // recorded size and finds its range coder unfinished, or runs out of data.
                {"recorded one byte short",
                 {},
                 c.data.size() - 1,
                 sized_lzma ? "LZMA data damaged" : "member data exceeds its recorded size"},
                {"recorded one byte long",
                 {},
                 c.data.size() + 1,
                 sized_lzma ? "member data is truncated" : "member data is shorter than its recorded size"},
            };
            for (const auto& v : variants) {
                if (c.data.empty() && v.size && *v.size > 0)
                    continue; // no size below zero
                SCOPED_TRACE(v.label);
                const int f = open_zip(build_zip({{"m", c.data, method, {}, flags, v.crc, v.size, packed}}, kStub));
                std::string err;
                auto kit = kit_read_directory(f, &err);
                ASSERT_TRUE(kit) << err;
                std::string sunk;
                const bool sink_ok = kit_read_entry(
                    f, *kit, kit->entries[0],
                    [&](const char* p, size_t n) {
                        sunk.append(p, n);
                        return true;
                    },
                    &err);
                EXPECT_LE(sunk.size(), kit->entries[0].size);
                PieceOutput pieces;
                std::string piece_err;
                const bool pieces_ok = kit_read_entry(f, *kit, kit->entries[0], pieces, &piece_err);
                EXPECT_LE(pieces.data.size(), kit->entries[0].size);
                if (!v.err) {
                    EXPECT_TRUE(sink_ok) << err;
                    EXPECT_TRUE(pieces_ok) << piece_err;
                    EXPECT_TRUE(sunk == c.data);
                    EXPECT_TRUE(pieces.data == c.data);
                } else {
                    EXPECT_FALSE(sink_ok);
                    EXPECT_FALSE(pieces_ok);
                    EXPECT_EQ(err, v.err);
                    EXPECT_EQ(piece_err, v.err);
                }
            }
        }
    }
}

} // namespace
