// Writing the run record: atomic replacement, one-write appends, the trim of
// the history, and who writes which file.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <set>

#include "log_capture.h"
#include "private_mounts.h"
#include "qr_result_record/result_record.h"
#include "qr_result_record/result_writer.h"
#include "util/file_io.h"
#include "util/unique_fd.h"

namespace
{

using nlohmann::json;
namespace rr = result_record;

// Splits at each line feed. A last piece with no line feed is kept with "<no line feed>" appended,
// so a torn last line shows up in comparisons. For example, "a\nb" gives {"a", "b<no line feed>"},
// and "" gives no lines.
std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> out;
    size_t from = 0;
    for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', from)) {
        out.push_back(text.substr(from, at - from));
        from = at + 1;
    }
    if (from < text.size())
        out.push_back(text.substr(from) + "<no line feed>");
    return out;
}

// Lists the folder without "." and "..", sorted so comparisons with fixed vectors do not depend on
// readdir order; a folder that cannot be opened gives an empty list.
std::vector<std::string> entries_of(const std::string& folder)
{
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    while (dirent* e = dir ? ::readdir(dir) : nullptr) {
        std::string name = e->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    if (dir)
        ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

// Makes one {"n":i} line for each i in [from, to), each ending in a line feed; numbered_lines(0,
// 3) gives n 0, 1 and 2.
std::string numbered_lines(int from, int to)
{
    std::string text;
    for (int i = from; i < to; ++i)
        text += "{\"n\":" + std::to_string(i) + "}\n";
    return text;
}

TEST(ResultWriter, ReplacesAtomicallyAndLeavesNoTemporaryFile)
{
    testsupport::TempDir dir;
    const std::string path = dir.file("pkg.json");
    ASSERT_TRUE(rr::replace_file_atomically(path, "old\n"));
    ASSERT_TRUE(rr::replace_file_atomically(path, "new\n"));
    EXPECT_EQ(util::read_file(path), "new\n");
    // Only pkg.json remains, so no temporary file is left behind by either replacement.
    EXPECT_EQ(entries_of(dir.path()), std::vector<std::string>{"pkg.json"});
    struct stat st {
    };
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask includes the setuid, setgid and sticky bits, so the mode must be exactly 0644.
    EXPECT_EQ(st.st_mode & 07777, 0644u);

    // A link planted at the path is replaced, never followed.
    const std::string victim = dir.write("victim", "keep");
    const std::string link = dir.file("linked.json");
    ASSERT_EQ(::symlink(victim.c_str(), link.c_str()), 0);
    ASSERT_TRUE(rr::replace_file_atomically(link, "doc\n"));
    EXPECT_EQ(util::read_file(victim), "keep");
    EXPECT_EQ(util::read_file(link), "doc\n");

    // A target whose folder does not exist must give false.
    EXPECT_FALSE(rr::replace_file_atomically(dir.file("missing/x.json"), "doc\n"));
}

TEST(ResultWriter, ReadersNeverSeeAHalfWrittenDocument)
{
    testsupport::TempDir dir;
    const std::string path = dir.file("pkg.json");
    // Each document is 256 KiB, big enough that a write done in place would leave a window a
    // reader could hit.
    const std::string a(256 << 10, 'a'), b(256 << 10, 'b');
    ASSERT_TRUE(rr::replace_file_atomically(path, a));
    pid_t writer = ::fork();
    if (writer == 0) {
        for (int i = 0; i < 20; ++i)
            rr::replace_file_atomically(path, i % 2 ? a : b);
        ::_exit(0);
    }
    int torn = 0;
    for (int i = 0; i < 100; ++i) {
        // value_or("") turns a failed read into a torn read, so the path must also exist at every
        // moment of the replacements.
        std::string seen = util::read_file(path).value_or("");
        torn += seen != a && seen != b;
    }
    int status = 0;
    ::waitpid(writer, &status, 0);
    EXPECT_EQ(torn, 0);
}

TEST(ResultWriter, HistoryKeepsTheNewestThousandLines)
{
    struct Case {
        const char* name;
        int before;
        size_t expected_lines;
        int first;
    };
    // Each case gives the lines before the append, the lines expected after it, and the first n
    // kept (-1: not checked). For example, 1500 lines plus one make 1501; the newest 1000 are
    // kept, so the first is n 501 and the last is the new line.
    const Case cases[] = {
        {"empty", 0, 1, -1},
        {"below the cap", 998, 999, 0},
        {"reaches the cap", 999, 1000, 0},
        {"over the cap", 1000, 1000, 1},
        {"far over the cap", 1500, 1000, 501},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir;
        const std::string path = dir.file("history.jsonl");
        if (c.before > 0)
            dir.write("history.jsonl", numbered_lines(0, c.before));
        ASSERT_TRUE(rr::append_history_line(path, "{\"n\":\"last\"}"));
        std::vector<std::string> lines = lines_of(util::read_file(path).value_or(""));
        ASSERT_EQ(lines.size(), c.expected_lines);
        EXPECT_EQ(lines.back(), "{\"n\":\"last\"}");
        if (c.first >= 0) {
            EXPECT_EQ(lines.front(), "{\"n\":" + std::to_string(c.first) + "}");
        }
        // The lock is a hidden ".history.jsonl.lock" file beside the history and stays after the
        // append; no other file remains.
        EXPECT_EQ(entries_of(dir.path()), (std::vector<std::string>{".history.jsonl.lock", "history.jsonl"}));
    }
}

// A full disk with room for the line but not for the trimmed copy: the line
// is in and reported so; the history stays longer, with no temporary file.
TEST(ResultWriter, TrimWithoutRoomKeepsTheLineAndSaysItIsWritten)
{
    testsupport::TempDir dir;
    const int rc = testsupport::in_private_mounts([&]() -> int {
        // A 256 KiB tmpfs inside a private mount namespace; 77 means the mount was refused and
        // turns into a skip, while 10 to 14 each name the step that failed.
        if (::mount("tmpfs", dir.path().c_str(), "tmpfs", 0, "size=256k") != 0)
            return 77;
        const std::string path = dir.file("history.jsonl");
        // 1000 numbered lines plus a 60000-space line make the history big enough that a trimmed
        // copy cannot fit once the disk is filled.
        if (!util::write_file(path, numbered_lines(0, 1000) + std::string(60000, ' ') + "\n"))
            return 10;
        testsupport::fill_up(dir.file("filler"));
        // Two pages back: room for one more line, not for a copy of the history.
        struct stat st {
        };
        if (::stat(dir.file("filler").c_str(), &st) != 0 ||
            ::truncate(dir.file("filler").c_str(), st.st_size - 8192) != 0)
            return 11;
        if (!rr::append_history_line(path, "{\"n\":\"last\"}"))
            return 12;
        const std::vector<std::string> lines = lines_of(util::read_file(path).value_or(""));
        // 1002 lines means the 1000 numbered ones, the padding line and the new one: the line went
        // in but no trim happened.
        if (lines.size() != 1002 || lines.back() != "{\"n\":\"last\"}")
            return 13;
        return entries_of(dir.path()) == std::vector<std::string>{".history.jsonl.lock", "filler", "history.jsonl"}
                   ? 0
                   : 14;
    });
    if (rc == 77)
        GTEST_SKIP() << "no mount namespace here";
    EXPECT_EQ(rc, 0);
}

TEST(ResultWriter, CutShortLineIsDroppedBeforeTheNextAndByARepair)
{
    testsupport::TempDir dir;
    const std::string path = dir.write("history.jsonl", "{\"n\":1}\n{\"n\":");
    // The torn "{\"n\":" tail is dropped before the append, and a line that already ends in a line
    // feed does not get a second one.
    ASSERT_TRUE(rr::append_history_line(path, "{\"n\":2}\n"));
    EXPECT_EQ(util::read_file(path), "{\"n\":1}\n{\"n\":2}\n");

    // Longer than one read of the repair, and a file that is a torn line only.
    const std::string whole = "{\"n\":3}\n";
    // A torn tail of 10000 bytes after one whole line; the repair keeps only the whole line.
    dir.write("history.jsonl", whole + std::string(10000, 'x'));
    ASSERT_TRUE(rr::repair_history(path));
    EXPECT_EQ(util::read_file(path), whole);
    // A file holding nothing but a torn line is repaired to empty, and that still counts as
    // success.
    dir.write("history.jsonl", std::string(5000, 'x'));
    ASSERT_TRUE(rr::repair_history(path));
    EXPECT_EQ(util::read_file(path), "");
}

// Anyone may open the log folder and lock it: that holds up no writer of the
// history and stops no trim.
TEST(ResultWriter, ALockOnTheFolderHoldsNothingUp)
{
    testsupport::TempDir dir;
    const std::string path = dir.write("history.jsonl", numbered_lines(0, 1000));
    util::UniqueFd folder(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(folder);
    // An exclusive flock is taken on the folder itself; the append below must still succeed and
    // trim, so the writer does not lock the folder.
    ASSERT_EQ(::flock(folder.get(), LOCK_EX | LOCK_NB), 0);
    ASSERT_TRUE(rr::append_history_line(path, "{\"n\":\"last\"}"));
    const std::vector<std::string> lines = lines_of(util::read_file(path).value_or(""));
    // 1000 lines plus one, trimmed to 1000, leave n 1 first.
    ASSERT_EQ(lines.size(), 1000u);
    EXPECT_EQ(lines.front(), "{\"n\":1}");
}

TEST(ResultWriter, HistoryRefusesALinkInItsPlace)
{
    testsupport::TempDir dir;
    const std::string victim = dir.write("victim", "keep");
    ASSERT_EQ(::symlink(victim.c_str(), dir.file("history.jsonl").c_str()), 0);
    // A symlink at the history path makes the append fail, and the link's target keeps its bytes.
    EXPECT_FALSE(rr::append_history_line(dir.file("history.jsonl"), "{}"));
    EXPECT_EQ(util::read_file(victim), "keep");
}

// Parallel processes appending while the history sits at its cap: every line
// stays whole, none is lost to another's trim, and the cap holds.
TEST(ResultWriter, ParallelAppendsStayWholeAcrossTrims)
{
    struct Case {
        const char* name;
        int before;
        size_t expected;
    };
    // A fresh file takes all 20 writer lines. At the cap, 995 plus 20 make 1015, trimmed to 1000;
    // the 20 writer lines are the newest, so each must survive.
    const Case cases[] = {{"fresh file", 0, 20}, {"at the cap", 995, 1000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir;
        const std::string path = dir.file("history.jsonl");
        if (c.before > 0)
            dir.write("history.jsonl", numbered_lines(0, c.before));
        constexpr int kWriters = 20;
        const std::string padding(6000, 'x'); // longer than a pipe buffer: one write still keeps it whole
        std::vector<pid_t> pids;
        for (int i = 0; i < kWriters; ++i) {
            pid_t pid = ::fork();
            if (pid == 0) {
                json line = {{"writer", i}, {"pad", padding}};
                ::_exit(rr::append_history_line(path, line.dump()) ? 0 : 1);
            }
            pids.push_back(pid);
        }
        for (pid_t pid : pids) {
            int status = 0;
            ASSERT_EQ(::waitpid(pid, &status, 0), pid);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        std::vector<std::string> lines = lines_of(util::read_file(path).value_or(""));
        EXPECT_EQ(lines.size(), c.expected);
        std::set<int> writers;
        for (const std::string& line : lines) {
            // Parsing without exceptions marks a torn or merged line as discarded instead of
            // throwing.
            json j = json::parse(line, nullptr, false);
            ASSERT_FALSE(j.is_discarded()) << line.substr(0, 80);
            if (j.contains("writer")) {
                EXPECT_EQ(j["pad"], padding);
                writers.insert(j["writer"].get<int>());
            }
        }
        // Every writer's line is found, so no trim dropped another process's append.
        EXPECT_EQ(writers.size(), static_cast<size_t>(kWriters));
        EXPECT_EQ(entries_of(dir.path()), (std::vector<std::string>{".history.jsonl.lock", "history.jsonl"}));
    }
}

TEST(ResultWriter, OnlyTheLockHolderWritesThePackageDocument)
{
    testsupport::LogCapture logs;
    rr::begin_run({}, CommandLineOptions{}, "");
    // The document and history paths are built from the folder of the logger's main log, after
    // begin_run has been called.
    const std::string folder = logger_main_log_path().substr(0, logger_main_log_path().rfind('/') + 1);
    const std::string document = folder + logger_package_base_name() + ".json";
    const std::string history = folder + "history.jsonl";

    // A success end: writes the package document and the first history line.
    rr::write_result_documents({status::kSuccess, 0, "Exit code = 0 (Success)", true});
    std::optional<std::string> first = util::read_file(document);
    ASSERT_TRUE(first);
    json j = json::parse(*first);
    EXPECT_EQ(j["run"]["exitCode"], 0);
    EXPECT_TRUE(j["run"]["lockHolder"]);
    // The document starts with schemaVersion 2 and two-space indentation, not the single-line form
    // used for the history.
    EXPECT_EQ(first->rfind("{\n  \"schemaVersion\": 2,\n  \"package\": {", 0), 0u) << "indented for people";

    // A second end reporting another instance leaves the document untouched but still appends its
    // own history line.
    rr::write_result_documents({status::kAnotherInstance, 1, "Exit Code = 1 (Failure)", false});
    EXPECT_EQ(util::read_file(document), first) << "the holder's document stays";
    std::vector<std::string> lines = lines_of(util::read_file(history).value_or(""));
    ASSERT_EQ(lines.size(), 2u);
    // The first history line parses to the same JSON as the document, so both are rendered from
    // one record.
    EXPECT_EQ(json::parse(lines[0]), j) << "the history line is the same record";
    EXPECT_EQ(json::parse(lines[1])["run"]["status"], status::kAnotherInstance);
    rr::begin_run({}, CommandLineOptions{}, "");
}

} // namespace
