/*
 * Tests the extraction of a ZIP archive appended to an executable prefix into an existing target
 * folder. safe_member_path and printable_member_name are checked first on names alone; the
 * ExtractTest fixture then writes each built package to pkg.bin, opens it and calls
 * extract_archive, collecting logged reasons in notes. The tests cover the supported compression
 * methods, folders and modes, archives shaped as other writers make them, many members on two
 * threads, broken or hostile packages, stop requests, links planted in the target and a target
 * that is not a folder. Failures are judged by the result code, a phrase in the notes, an empty
 * outside folder, absent paths and the lack of ".qrx" leftovers.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <random>

#include "qr_common_utility/kit_archive.h"
#include "qr_selfextractable/model/extract/extract_archive.h"
#include "qr_selfextractable/model/extract/member_path.h"
#include "test_folder.h"
#include "util/file_io.h"
#include "util/unique_fd.h"
#include "zip_builder.h"

namespace
{

// Placed in front of every archive: four bytes beginning with 0x7F "ELF" and then 2000 bytes of
// 0x01, so every archive begins 2004 bytes into pkg.bin, and both absolute and relative offsets
// must account for that.
const std::string kStub = std::string("\x7f"
                                      "ELF",
                                      4) +
                          std::string(2000, '\x01');

// Each test gets a fresh temporary folder holding an empty target and an empty outside; outside
// must stay empty, which shows that nothing was written past target.
class ExtractTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        target = dir / "target";
        outside = dir / "outside";
        ASSERT_EQ(::mkdir(target.c_str(), 0755), 0);
        ASSERT_EQ(::mkdir(outside.c_str(), 0755), 0);
    }

    // Each call overwrites pkg.bin and clears notes, so several runs in one test do not see each
    // other's package or reasons; the descriptor is closed when fd goes out of scope at the end of
    // the call.
    ExtractResult run(const std::string& bytes, unsigned threads = 0, std::function<bool()> stop = {})
    {
        write_bytes(dir / "pkg.bin", bytes);
        util::UniqueFd fd(::open((dir / "pkg.bin").c_str(), O_RDONLY | O_CLOEXEC));
        notes.clear();
        ExtractOptions options;
        options.threads = threads;
        options.stop = std::move(stop);
        return extract_archive(fd.get(), target, &notes, options);
    }

    // Joins the notes with newlines, both to print them when a check fails and to search for an
    // expected phrase.
    std::string notes_text() const
    {
        std::string s;
        for (const auto& n : notes)
            s += n + "\n";
        return s;
    }

    testsupport::TempDir dir;
    std::string target, outside;
    std::vector<std::string> notes;
};

// safe_member_path returns the normalised relative path or nullopt: empty and "." components are
// dropped ("./a//b/./c" becomes "a/b/c"), a trailing "/" goes, ".." is refused only as a whole
// component ("a..b" stays), and "a/.." is refused even though it ends inside.
TEST(MemberPath, NamesAreJudgedBeforeUse)
{
    struct Case {
        std::string name;
        std::optional<std::string> want;
    } cases[] = {
        {"a.txt", "a.txt"},
        {"l64/plugin", "l64/plugin"},
        {"dir/", "dir"},
        {"./a//b/./c", "a/b/c"},
        {"./", ""},
        {"a..b/..c", "a..b/..c"},
        {"..", std::nullopt},
        {"../x", std::nullopt},
        {"a/../../x", std::nullopt},
        {"a/..", std::nullopt},
        {"/etc/passwd", std::nullopt},
        {"", std::nullopt},
        {std::string("ok\0/../x", 8), std::nullopt},
        // A backslash never stays in a written name unless it separates.
        {"arc\\test", std::nullopt},
    };
    for (const auto& c : cases) {
        // The name is traced in its printable form because some names hold a NUL or bytes a log
        // cannot show.
        SCOPED_TRACE(printable_member_name(c.name));
        EXPECT_EQ(safe_member_path(c.name), c.want);
    }
    // Names of Windows archivers: the same checks after "\\" has become "/".
    const Case windows[] = {
        {"arc\\test", "arc/test"},      {"arc\\sub/x", "arc/sub/x"}, {"dir\\", "dir"},     {"..\\evil", std::nullopt},
        {"a\\..\\..\\x", std::nullopt}, {"\\abs", std::nullopt},     {"a\\.\\\\b", "a/b"},
    };
    // With the second argument true a backslash first becomes "/", and then the same rules apply,
    // so "..\\evil" is refused just as "../evil" would be.
    for (const auto& c : windows) {
        SCOPED_TRACE(printable_member_name(c.name));
        EXPECT_EQ(safe_member_path(c.name, true), c.want);
    }
    // A NUL, a newline, a backslash and a byte that is not valid UTF-8 each become "\x" and two
    // upper-case hex digits, while valid UTF-8 such as the two-byte sequence in the next line is
    // kept.
    EXPECT_EQ(printable_member_name(std::string("a\0\n\\\xff", 5)), "a\\x00\\x0A\\x5C\\xFF");
    EXPECT_EQ(printable_member_name("caf\xc3\xa9"), "caf\xc3\xa9");
}

// Every method, folders with and without members, permission bits (without
// setuid/setgid), a link member written as a plain file; with one and two
// threads, absolute and relative directory offsets.
TEST_F(ExtractTest, ExtractsAllMethodsFoldersAndModes)
{
    // One MiB where only every fourth byte is set: random in the first half of each 4096-byte
    // stretch and 'x' in the second, the rest NUL, so members hold both hard and easy data for
    // each method; seed 7 keeps it the same on every run.
    std::string big(1 << 20, '\0');
    std::mt19937 rng(7);
    for (size_t i = 0; i < big.size(); i += 4)
        big[i] = static_cast<char>(i % 4096 < 2048 ? rng() : 'x');
    const std::vector<ZipMember> members = {
        {"Version.txt", "1.0\n", 0, 0100644},
        {"l64/", "", 0, 040755},
        {"l64/plugin", "#!/bin/sh\necho hi\n", 8, 0100755},
        {"payload/fw.bin", big, 12},
        {"payload/z.bin", big.substr(1000, 300000), 93, 0100640},
        // A multiple of the Zstandard block size: its end must still be found.
        {"payload/z128.bin", big.substr(0, 512 << 10), 93, 0100644},
        {"deep/a/b/c.txt", "deep", 8, 0100600},
        {"ro/", "", 0, 040555},
        {"empty.txt", "", 0, 0100644},
        {"suid", "s", 8, 0106777},
        {"link", "/etc/passwd", 0, 0120777},
    };
    // Folders appear with a trailing "/"; payload/, deep/, deep/a/ and deep/a/b/ have no member of
    // their own and must still be created for the files below them.
    const std::set<std::string> want_tree = {
        "Version.txt",      "l64/",  "l64/plugin", "payload/",  "payload/fw.bin", "payload/z.bin",
        "payload/z128.bin", "deep/", "deep/a/",    "deep/a/b/", "deep/a/b/c.txt", "ro/",
        "empty.txt",        "suid",  "link"};
    // The third argument picks absolute or relative offsets; both archives are built once and
    // shared by the variants.
    const std::string absolute = build_zip(members, kStub, true), relative = build_zip(members, kStub, false);
    struct Variant {
        unsigned threads;
        bool absolute;
    } variants[] = {{1, true}, {2, true}, {2, false}};
    for (const auto& v : variants) {
        SCOPED_TRACE("threads " + std::to_string(v.threads) + (v.absolute ? " absolute" : " relative"));
        // The target is emptied and made again so each variant starts with nothing from the one
        // before.
        std::filesystem::remove_all(target);
        ::mkdir(target.c_str(), 0755);
        ASSERT_EQ(run(v.absolute ? absolute : relative, v.threads), ExtractResult::Success) << notes_text();
        EXPECT_EQ(tree(target), want_tree);
        EXPECT_EQ(util::read_file(target + "/payload/fw.bin"), big);
        EXPECT_EQ(util::read_file(target + "/payload/z.bin"), big.substr(1000, 300000));
        EXPECT_EQ(util::read_file(target + "/payload/z128.bin"), big.substr(0, 512 << 10));
        EXPECT_EQ(util::read_file(target + "/l64/plugin"), "#!/bin/sh\necho hi\n");
        EXPECT_EQ(util::read_file(target + "/link"), "/etc/passwd");
        EXPECT_EQ(util::read_file(target + "/empty.txt"), "");
        struct ModeCase {
            const char* path;
            mode_t mode;
        } modes[] = {
            {"Version.txt", 0100644},
            {"l64", 040755},
            {"l64/plugin", 0100755},
            {"payload", 040755},
            {"payload/fw.bin", 0100644},
            {"payload/z.bin", 0100640},
            {"deep/a/b", 040755},
            {"deep/a/b/c.txt", 0100600},
            {"ro", 040555},
            {"suid", 0100755},
            {"link", 0100644},
        };
        // Modes come back as stored except that "suid", recorded as 0106777, must come back as
        // 0100755, and the link member, recorded as 0120777, as a regular 0100644 file.
        for (const auto& m : modes) {
            SCOPED_TRACE(m.path);
            EXPECT_EQ(mode_of(target + "/" + m.path), m.mode);
        }
    }
}

// Archives as other writers make them: ZIP64 end records in front of a plain
// end record (streaming writers) or behind an escaped one, appended with and
// without fixed offsets; folders known only by their MS-DOS attribute or Unix
// mode; backslash separators; LZMA and XZ members; links and special files
// written as plain files and counted.
TEST_F(ExtractTest, ReadsArchivesOfOtherWriters)
{
    // 300000 bytes taken from a 27-character phrase at index (i*5 + i/1000) % 27; the i/1000 term
    // moves the pattern every 1000 bytes, so at i = 1000 the index is 5001 % 27 = 6 instead of 0.
    std::string text(300000, '\0');
    for (size_t i = 0; i < text.size(); ++i)
        text[i] = "lorem ipsum dolor sit amet\n"[(i * 5 + i / 1000) % 27];
    // kNtfs is 11 in the high byte and 20 in the low byte, 2836 in all; kDos has 0 in the high
    // byte.
    constexpr uint16_t kDos = 20, kNtfs = (11 << 8) | 20;
    // Builds a member whose type comes from made_by and the external attribute word instead of a
    // Unix mode, as archivers on other systems record it.
    auto member = [](std::string name, std::string data, uint16_t method, uint16_t made_by, uint32_t external,
                     uint16_t flags = 0) {
        ZipMember m(std::move(name), std::move(data), method, {}, flags);
        m.made_by = made_by;
        m.external = external;
        return m;
    };
    const std::vector<ZipMember> plain = {
        {"a.txt", "a\n", 8, 0100644}, {"sub/", "", 0, 040755}, {"sub/b.txt", text, 8, 0100644}};
    const std::map<std::string, std::string> plain_tree = {{"a.txt", "a\n"}, {"sub/", ""}, {"sub/b.txt", text}};
    // as_regular_files is the count the summary must report of members written as plain files
    // although recorded as something else.
    struct Case {
        const char* label;
        std::vector<ZipMember> members;
        ZipEnd end;
        std::map<std::string, std::string> want; // path -> content; folders end with "/"
        size_t as_regular_files;
    } cases[] = {
        {"ZIP64 records in front of a plain end record", plain, ZipEnd::Zip64Plain, plain_tree, 0},
        {"ZIP64 records behind an escaped end record", plain, ZipEnd::Zip64Escaped, plain_tree, 0},
        {"folders by MS-DOS attribute",
         {member("dosdir", "", 0, kDos, 0x10), member("dosdir/f.txt", "f", 8, kDos, 0x20),
          member("lonely", "", 0, kNtfs, 0x10), member("file", "x", 0, kDos, 0x21)},
         ZipEnd::Classic,
         {{"dosdir/", ""}, {"dosdir/f.txt", "f"}, {"lonely/", ""}, {"file", "x"}},
         0},
        {"folders by Unix mode",
         {{"udir", "", 0, 040755}, {"udir/f", "f", 0, 0100644}, {"empty", "", 0, 040700}},
         ZipEnd::Classic,
         {{"udir/", ""}, {"udir/f", "f"}, {"empty/", ""}},
         0},
        // Only a name ending in "/" makes a member with data a folder: its content is never dropped.
        {"folder mode or attribute on a member with data",
         {{"plugin", "#!/bin/sh\n", 0, 040755}, member("dosplugin", "data", 0, kDos, 0x10)},
         ZipEnd::Classic,
         {{"plugin", "#!/bin/sh\n"}, {"dosplugin", "data"}},
         1},
        {"backslash separators from Windows",
         {member("arc\\", "", 0, kNtfs, 0x10), member("arc\\test", "t", 8, kNtfs, 0x20),
          member("arc\\sub\\deep.txt", "d", 0, kDos, 0x20)},
         ZipEnd::Classic,
         {{"arc/", ""}, {"arc/test", "t"}, {"arc/sub/", ""}, {"arc/sub/deep.txt", "d"}},
         0},
        {"backslash separators where no name holds a slash",
         {{"top\\x.txt", "x", 8, 0100644}},
         ZipEnd::Classic,
         {{"top/", ""}, {"top/x.txt", "x"}},
         0},
        {"LZMA with and without end marker, XZ",
         {{"eos.bin", text, 14, 0100644, 2},
          {"sized.bin", text, 14, 0100644},
          {"x.xz", text, 95, 0100644},
          {"empty.lzma", "", 14, 0100644},
          {"empty.xz", "", 95, 0100644}},
         ZipEnd::Classic,
         {{"eos.bin", text}, {"sized.bin", text}, {"x.xz", text}, {"empty.lzma", ""}, {"empty.xz", ""}},
         0},
        {"links and special files",
         {{"link", "target", 0, 0120777}, {"fifo", "", 0, 010644}, {"plain", "p", 0, 0100644}},
         ZipEnd::Classic,
         {{"link", "target"}, {"fifo", ""}, {"plain", "p"}},
         2},
    };
    // Each case runs twice, with absolute and with relative offsets, in a target made empty again
    // each time.
    for (const auto& c : cases) {
        for (const bool absolute : {true, false}) {
            SCOPED_TRACE(std::string(c.label) + (absolute ? ", absolute offsets" : ", relative offsets"));
            std::filesystem::remove_all(target);
            ::mkdir(target.c_str(), 0755);
            write_bytes(dir / "pkg.bin", build_zip(c.members, kStub, absolute, c.end));
            util::UniqueFd fd(::open((dir / "pkg.bin").c_str(), O_RDONLY | O_CLOEXEC));
            notes.clear();
            ExtractSummary summary;
            // Default options are passed; only the summary's count of members written as plain
            // files is checked beyond the tree.
            ASSERT_EQ(extract_archive(fd.get(), target, &notes, {}, &summary), ExtractResult::Success) << notes_text();
            EXPECT_EQ(summary.as_regular_files, c.as_regular_files);
            std::set<std::string> want_tree;
            for (const auto& [path, content] : c.want) {
                want_tree.insert(path);
                // A path ending in "/" must be a folder and any other must hold exactly its
                // content; the full tree is compared afterwards, so an extra entry also fails.
                if (path.back() == '/')
                    EXPECT_TRUE(S_ISDIR(mode_of(target + "/" + path))) << path;
                else
                    EXPECT_TRUE(util::read_file(target + "/" + path) == content) << path;
            }
            EXPECT_EQ(tree(target), want_tree);
        }
    }
}

// Three hundred members of 0 to 19999 bytes, each made of the letters a to g, spread over seven
// folders d0 to d6; every third member (i % 3 == 0) is stored and the rest use method 8, with seed
// 11 keeping the sizes fixed.
TEST_F(ExtractTest, ManyFilesOnTwoThreadsKeepTheirContent)
{
    std::vector<ZipMember> members;
    std::mt19937 rng(11);
    for (int i = 0; i < 300; ++i) {
        std::string data(rng() % 20000, '\0');
        for (auto& c : data)
            c = static_cast<char>('a' + rng() % 7);
        members.push_back({"payload/drivers/d" + std::to_string(i % 7) + "/f" + std::to_string(i), data,
                           static_cast<uint16_t>(i % 3 ? 8 : 0), 0100644});
    }
    // Large enough to be written while it is decompressed; two of them, so
    // that one thread writes through the writer thread and the other itself.
    std::string large(9 << 20, '\0');
    // Nine MiB with one random byte in each 64; the second large member drops the first 1000 bytes
    // and uses method 93, so both large members are handled together.
    for (size_t i = 0; i < large.size(); i += 64)
        large[i] = static_cast<char>(rng());
    members.push_back({"payload/firmware.bin", large, 8, 0100644});
    members.push_back({"payload/firmware2.bin", large.substr(1000), 93, 0100644});
    ASSERT_EQ(run(build_zip(members, kStub), 2), ExtractResult::Success) << notes_text();
    for (const auto& m : members)
        ASSERT_EQ(util::read_file(target + "/" + m.name), m.data) << m.name;
    EXPECT_EQ(tree(target).size(), members.size() + 9); // payload/, drivers/ and d0..d6
}

// Broken and hostile packages: the extraction fails with nothing written
// outside the target, no half-written or temporary file left behind, and
// (where the fault is visible in the directory) nothing written at all.
TEST_F(ExtractTest, BrokenAndHostilePackagesFailSafely)
{
    // good.txt comes first in most packages: where nothing_written is true its absence shows the
    // package was refused before any file was made.
    const ZipMember good{"good.txt", "good", 8, 0100644};
    const std::string good_zip = build_zip({good}, kStub);
    // Four MiB of zeros inflate from very few bytes, used for a member whose recorded size is far
    // smaller than its data.
    const std::string zeros(4 << 20, '\0');
    struct Case {
        const char* label;
        std::function<std::string()> archive;
        ExtractResult want;
        bool nothing_written; // refused before the first file
        const char* absent;   // path (below target) that must not exist
        const char* note;     // part of the logged reason
    } cases[] = {
        {"archive missing", [] { return kStub; }, ExtractResult::ArchiveOpenFailed, true, "good.txt", "no ZIP end"},
        {"end cut off", [&] { return good_zip.substr(0, good_zip.size() - 10); }, ExtractResult::ArchiveOpenFailed,
         true, "good.txt", "no ZIP end"},
        {"middle cut out", [&] { return good_zip.substr(0, kStub.size() + 20) + good_zip.substr(kStub.size() + 40); },
         ExtractResult::ArchiveOpenFailed, true, "good.txt", "central directory"},
        {"crc mismatch",
         [&] {
             // 0x1234 is given as the recorded CRC, which the data does not match; good.txt may
             // already be written when the mismatch is found.
             return build_zip({good, {"bad.txt", "payload", 8, 0100644, 0, 0x1234}}, kStub);
         },
         ExtractResult::ExtractFailed, false, "bad.txt", "CRC"},
        {"a name component no file system takes",
         [&] {
             // A 300-character component is longer than a file name Linux takes (255 bytes), and
             // it is refused before anything is written.
             return build_zip({good, {"b/" + std::string(300, 'x'), "x", 0, 0100644}}, kStub);
         },
         ExtractResult::ExtractFailed, true, "b", "Invalid file path"},
        // Folder members need no data: thousands of deep ones in a small archive.
        {"folders that would take more than their share",
         [&] {
             // Three hundred members, each naming 125 nested 30-character folders, need over 37500
             // folders while holding no data at all.
             std::vector<ZipMember> deep;
             std::string tail;
             for (int i = 0; i < 125; ++i)
                 tail += std::string(30, 'x') + "/";
             for (int i = 0; i < 300; ++i)
                 deep.push_back({"d" + std::to_string(i) + "/" + tail, "", 0, 040755});
             return build_zip(deep, kStub);
         },
         ExtractResult::ExtractFailed, true, "d0", "Too many folders"},
        {"crc mismatch in a large member",
         [&] {
             // Nine MiB of one byte with a wrong recorded CRC: the mismatch is only known once the
             // data has passed, and big.bin must still not be left behind.
             return build_zip({good, {"big.bin", std::string(9 << 20, 'b'), 8, 0100644, 0, 0x1234}}, kStub);
         },
         ExtractResult::ExtractFailed, false, "big.bin", "big.bin: CRC mismatch"},
        {"crc mismatch in a large Zstandard member",
         [&] {
             return build_zip({good, {"big.zst", std::string(9 << 20, 'z'), 93, 0100644, 0, 0x1234}}, kStub);
         },
         ExtractResult::ExtractFailed, false, "big.zst", "big.zst: CRC mismatch"},
        {"crc mismatch in a small Zstandard member",
         [&] {
             return build_zip({good, {"small.zst", "zzz", 93, 0100644, 0, 0x1234}}, kStub);
         },
         ExtractResult::ExtractFailed, false, "small.zst", "small.zst: CRC mismatch"},
        {"corrupt deflate data",
         [&] {
             // The eighth field supplies bytes that are stored in place of the compressed data, so
             // inflating them fails.
             return build_zip({good, {"bad.txt", "payload", 8, 0100644, 0, {}, {}, "\xff\xfe\xfd\xfc garbage"}}, kStub);
         },
         ExtractResult::ExtractFailed, false, "bad.txt", "bad.txt"},
        {"unsupported method",
         [&] {
             // Method 98 is refused before any file is made, so methods are checked for every
             // member ahead of writing.
             return build_zip({good, {"bad.txt", "payload", 98, 0100644}}, kStub);
         },
         ExtractResult::ExtractFailed, true, "bad.txt", "unsupported compression method 98"},
        {"encrypted",
         [&] {
             // Flag bit 0 marks the member encrypted, and the package is refused before any file
             // is made.
             return build_zip({good, {"bad.txt", "payload", 0, 0100644, 1}}, kStub);
         },
         ExtractResult::ExtractFailed, true, "bad.txt", "encrypted"},
        {"dot-dot component",
         [&] {
             // A name that climbs out of the target rejects the whole package before good.txt is
             // written; the note quotes the name as printable text.
             return build_zip({good, {"../outside/evil", "x", 0}}, kStub);
         },
         ExtractResult::ExtractFailed, true, "good.txt", "Invalid file path: ../outside/evil"},
        {"dot-dot inside",
         [&] {
             return build_zip({good, {"a/../../outside/evil", "x", 0}}, kStub);
         },
         ExtractResult::ExtractFailed, true, "good.txt", "Invalid file path"},
        {"absolute path",
         [&] {
             return build_zip({good, {outside + "/evil", "x", 0}}, kStub);
         },
         ExtractResult::ExtractFailed, true, "good.txt", "Invalid file path"},
        {"empty name",
         [&] {
             return build_zip({good, {"", "x", 0}}, kStub);
         },
         ExtractResult::ExtractFailed, true, "good.txt", "Invalid file path"},
        {"too deep",
         [&] {
             // Two hundred "d/" components make a name too deep; the note starts with the name as
             // recorded.
             std::string deep;
             for (int i = 0; i < 200; ++i)
                 deep += "d/";
             return build_zip({good, {deep + "f", "x", 0}}, kStub);
         },
         ExtractResult::ExtractFailed, true, "good.txt", "Invalid file path: d/d/d/"},
        {"NUL in name",
         [&] {
             // Thirteen bytes with a NUL after "evil"; the note shows the NUL as "\x00" and
             // nothing named evil is created.
             return build_zip({good, {std::string("evil\0/../../x", 13), "x", 0}}, kStub);
         },
         ExtractResult::ExtractFailed, true, "evil", "Invalid file path: evil\\x00"},
        {"expands beyond recorded size",
         [&] {
             // The recorded size is 1000 while the data inflates to four MiB; reading stops once
             // the recorded size is passed.
             return build_zip({good, {"bomb.bin", zeros, 8, 0100644, 0, {}, 1000}}, kStub);
         },
         ExtractResult::ExtractFailed, false, "bomb.bin", "exceeds its recorded size"},
        {"shorter than recorded size",
         [&] {
             // Three stored bytes against a recorded size of 10, so the data ends early.
             return build_zip({good, {"short.bin", "abc", 0, 0100644, 0, {}, 10}}, kStub);
         },
         ExtractResult::ExtractFailed, false, "short.bin", "short.bin"},
        {"duplicate name",
         [&] {
             // A second member named good.txt is refused before either is written.
             return build_zip({good, {"good.txt", "evil", 8}}, kStub);
         },
         ExtractResult::ExtractFailed, true, "good.txt", "duplicate member"},
        {"members whose data overlap",
         [&] {
             // b.bin's header and data lie inside a.bin's stored data.
             const ZipMember b{"b.bin", std::string(1000, 'b'), 0, 0100644};
             // b_bytes is b.bin's 30-byte local header, its 5-byte name and its 1000 data bytes,
             // 1035 bytes taken from a plain archive of b alone.
             const std::string inner = build_zip({b});
             const std::string b_bytes = inner.substr(0, 30 + 5 + 1000);
             ZipMember b_inside = b;
             // a.bin's data starts after the 2004-byte prefix, its own 30-byte header and its
             // 5-byte name, so b_inside is recorded at 2039, inside a.bin's data.
             b_inside.offset = static_cast<uint32_t>(kStub.size() + 30 + 5);
             return build_zip({{"a.bin", b_bytes, 0, 0100644}, b_inside}, kStub);
         },
         ExtractResult::ExtractFailed, true, "a.bin", "b.bin: overlaps the data of a.bin"},
        {"end record counts fewer members than the directory holds",
         [&] {
             std::string zip = build_zip({good, {"second.txt", "2", 0, 0100644}}, kStub);
             // The end record is the last 22 bytes; only the low byte of each count is set,
             // turning 2 into 1 while the directory still holds two entries.
             zip[zip.size() - 22 + 8] = 1;  // members on this disk
             zip[zip.size() - 22 + 10] = 1; // members in all
             return zip;
         },
         ExtractResult::ArchiveOpenFailed, true, "good.txt", "the end record counts 1 members"},
        {"backslash kept in a Unix name",
         [&] {
             // "d/" holds a slash, so a backslash in "a\\b" is not taken as a separator and the
             // name is refused, printed as "a\x5Cb".
             return build_zip({good, {"d/", "", 0, 040755}, {"a\\b", "x", 0, 0100644}}, kStub);
         },
         ExtractResult::ExtractFailed, true, "a\\b", "Invalid file path: a\\x5Cb"},
        {"climbing out with backslashes",
         [&] {
             // made_by 20 marks an MS-DOS host, so the backslashes are taken as separators and the
             // ".." components are refused.
             ZipMember evil("..\\..\\escape.txt", "evil", 0);
             evil.made_by = 20;
             return build_zip({good, evil}, kStub);
         },
         ExtractResult::ExtractFailed, true, "good.txt", "Invalid file path: ..\\x5C..\\x5Cescape.txt"},
        {"damaged LZMA data",
         [&] {
             // A short header followed by 40 bytes of 0xFF is stored as the member's LZMA data, so
             // decoding fails partway.
             std::string packed = std::string("\x09\x14\x05\x00\x5d\x00\x00\x10\x00", 9) + std::string(40, '\xff');
             return build_zip({good, {"bad.lzma", "payload", 14, 0100644, 0, {}, {}, packed}}, kStub);
         },
         ExtractResult::ExtractFailed, false, "bad.lzma", "bad.lzma: LZMA data damaged"},
        {"file and folder of one name",
         [&] {
             // "x" is a file while "x/y" needs a folder x; the clash is found before anything is
             // written.
             return build_zip({good, {"x", "1", 0}, {"x/y", "2", 0}}, kStub);
         },
         ExtractResult::ExtractFailed, true, "x", "both a file and a folder"},
    };
    // For each case the checks are: the result code, the note phrase, an empty outside, the absent
    // path, and no ".qrx" name left anywhere in the target.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::filesystem::remove_all(target);
        ::mkdir(target.c_str(), 0755);
        EXPECT_EQ(run(c.archive()), c.want);
        EXPECT_NE(notes_text().find(c.note), std::string::npos) << notes_text();
        EXPECT_TRUE(tree(outside).empty());
        EXPECT_EQ(mode_of(target + "/" + c.absent), 0u);
        for (const auto& p : tree(target))
            EXPECT_EQ(p.find(".qrx"), std::string::npos) << p;
        if (c.nothing_written) {
            EXPECT_TRUE(tree(target).empty());
        }
    }
}

// A termination request stops the extraction between data blocks, also in
// the middle of a large member, and leaves no half-written or temporary file.
TEST_F(ExtractTest, StopsEarlyWhenAskedAndLeavesNoPartialFiles)
{
    // Forty members of 5000 bytes and one of 24 MiB, so a stop can land both between members and
    // inside the large one.
    std::vector<ZipMember> members;
    for (int i = 0; i < 40; ++i)
        members.push_back({"small/f" + std::to_string(i), std::string(5000, 'a' + i % 26), 8, 0100644});
    members.push_back({"large.bin", std::string(24 << 20, 'L'), 8, 0100644});
    const std::string zip = build_zip(members, kStub);
    for (unsigned threads : {1u, 2u}) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        std::filesystem::remove_all(target);
        ::mkdir(target.c_str(), 0755);
        // The callback counts its calls and asks to stop from the 21st on; the counter is atomic
        // because the callback may be called on more than one thread.
        std::atomic<int> polls{0};
        EXPECT_EQ(run(zip, threads, [&] { return ++polls > 20; }), ExtractResult::ExtractFailed);
        EXPECT_NE(notes_text().find("extraction interrupted"), std::string::npos) << notes_text();
        // large.bin must not exist at all, neither whole nor in part.
        EXPECT_EQ(mode_of(target + "/large.bin"), 0u);
        // Whatever was finished is whole.
        for (const auto& m : members) {
            // Any small file that does exist must hold its complete data.
            if (auto got = util::read_file(target + "/" + m.name)) {
                EXPECT_EQ(*got, m.data) << m.name;
            }
        }
        for (const auto& p : tree(target))
            EXPECT_EQ(p.find(".qrx"), std::string::npos) << p;
    }
}

TEST_F(ExtractTest, NeverFollowsLinksPlantedInTheTarget)
{
    // sub links to the outside folder and file to a file inside it; both links sit in the target
    // before extraction.
    ASSERT_EQ(::symlink(outside.c_str(), (target + "/sub").c_str()), 0);
    ASSERT_EQ(::symlink((outside + "/file").c_str(), (target + "/file").c_str()), 0);
    // A member below a folder that is a link is refused, and the note names the symbolic link.
    EXPECT_EQ(run(build_zip({{"sub/evil", "x", 0, 0100644}}, kStub)), ExtractResult::ExtractFailed);
    EXPECT_NE(notes_text().find("symbolic link"), std::string::npos) << notes_text();
    // A folder member whose name is a link also fails rather than reusing the link as the folder.
    EXPECT_EQ(run(build_zip({{"sub/", "", 0, 040755}}, kStub)), ExtractResult::ExtractFailed);
    // A file member replaces a link of its name instead of writing through it.
    EXPECT_EQ(run(build_zip({{"file", "mine", 0, 0100644}}, kStub)), ExtractResult::Success) << notes_text();
    EXPECT_TRUE(S_ISREG(mode_of(target + "/file")));
    EXPECT_EQ(util::read_file(target + "/file"), "mine");
    EXPECT_TRUE(tree(outside).empty());
    // The link at sub is left as it was.
    EXPECT_TRUE(S_ISLNK(mode_of(target + "/sub")));
}

TEST_F(ExtractTest, TargetMustBeAnExistingFolder)
{
    const std::string zip = build_zip({{"a", "a", 0}}, kStub);
    // A missing target is refused.
    target = dir / "missing";
    EXPECT_EQ(run(zip), ExtractResult::DestinationNotDirectory);
    // A regular file as target is refused too; run rewrites pkg.bin before the target is checked.
    target = dir / "pkg.bin";
    EXPECT_EQ(run(zip), ExtractResult::DestinationNotDirectory);
}

// The reader itself never hands out more than the recorded size.
TEST(KitReadEntry, StopsAtTheRecordedSize)
{
    testsupport::TempDir dir;
    write_bytes(dir / "bomb.zip", build_zip({{"bomb", std::string(8 << 20, 'z'), 8, {}, 0, {}, 4096}}));
    util::UniqueFd fd(::open((dir / "bomb.zip").c_str(), O_RDONLY));
    std::string err;
    auto kit = kit_read_directory(fd.get(), &err);
    ASSERT_TRUE(kit) << err;
    uint64_t seen = 0;
    EXPECT_FALSE(kit_read_entry(
        fd.get(), *kit, kit->entries[0],
        [&](const char*, size_t n) {
            seen += n;
            return true;
        },
        &err));
    EXPECT_LE(seen, 4096u);
    EXPECT_EQ(err, "member data exceeds its recorded size");
}

} // namespace
