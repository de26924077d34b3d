#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "kit_archive.h"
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
    TestFolder dir;
    util::UniqueFd fd;
};

const std::string kStub(5000, '\x7f');

TEST_F(KitArchiveTest, ListsReadsAndSumsMembers)
{
    const int f = open_zip(build_zip({{"package.xml", std::string(3000, 'p'), 8},
                                      {"l64/", "", 0, 040755},
                                      {"Version.txt", "v1\n", 93},
                                      {"locked.bin", std::string(1000, 'e'), 0, {}, 1},
                                      {"odd.bin", std::string(500, 'o'), 14}},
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

} // namespace
