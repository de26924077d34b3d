/*
 * Checks the logger's three files per run: a main log in the test's folder and a package log and
 * debug log under support/, all named after the running executable. Each test gets a fresh folder,
 * resets the logger before and after, calls init_logger with a LogSetup and then reads the files
 * back, usually comparing only the text after the last banner. Entries end with a blank line. The
 * debug log is merged into the package log by close_logs. The tests also cover the size rule, a
 * symlink at a log path, batching, UTF-8 replacement, a full disk and several runs started at
 * once.
 */
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "current_directory.h"
#include "logger_reset.h"
#include "private_mounts.h"
#include "qr_logger/logger.h"
#include "util/file_io.h"

namespace fs = std::filesystem;

namespace
{

// The logger keeps state across calls (a second init_logger is ignored), so every test starts and
// ends with drop_logger and works in its own temporary folder.
class LoggerTest : public testing::Test
{
  protected:
    void SetUp() override
    {
        // The package and debug logs are placed under support/, which is created here before any
        // init_logger call.
        fs::create_directories(dir_ / "support");
        drop_logger();
    }
    void TearDown() override { drop_logger(); }
    // Logs below the test's folder; kind and path of the user log.
    LogSetup setup(uint8_t user_log_kind = 0, const std::string& user_log_path = "") const
    {
        LogSetup s;
        s.folder = dir_.string();
        s.user_log_kind = user_log_kind;
        s.user_log_path = user_log_path;
        return s;
    }
    // Log names derive from the test binary's file name, read from /proc/self/exe; a binary named
    // unit_tests gives unit_tests.txt, support/unit_tests.log and
    // support/unit_tests_debug_log.txt.
    std::string base() const { return fs::read_symlink("/proc/self/exe").filename().string(); }
    fs::path main_log() const { return dir_ / (base() + ".txt"); }
    fs::path package_log() const { return dir_ / "support" / (base() + ".log"); }
    fs::path debug_log() const { return dir_ / "support" / (base() + "_debug_log.txt"); }
    // A missing file reads as "<missing>", so a failed comparison shows that the file was absent
    // rather than empty.
    static std::string read(const fs::path& p) { return util::read_file(p.string()).value_or("<missing>"); }
    // Text written after the start banner(s).
    static std::string after_banner(const std::string& text)
    {
        // rfind picks the last "Date:" line, so in a file holding banners of earlier runs only the
        // entries after the newest banner are returned.
        const std::string sep = "====================================================================\n\n";
        size_t date = text.rfind("Date:      ");
        return text.substr(text.find(sep, date) + sep.size());
    }

    testsupport::TempDir tmp_;
    fs::path dir_{tmp_.path()};
};

TEST_F(LoggerTest, TargetsRouteToTheirFiles)
{
    init_logger(setup());
    // Targets 0 to 7 are tried in turn. The expectations give the routing: main gets 3 to 7, the
    // package log gets 1, 2, 4, 5 and 6 (with the tag on 2, 4 and 6), and the debug log gets 0, 4
    // and 7.
    for (int t = 0; t <= 7; ++t)
        write_log("m" + std::to_string(t), static_cast<LogTarget>(t));
    EXPECT_EQ(after_banner(read(main_log())), "m3\n\nm4\n\nm5\n\nm6\n\nm7\n\n");
    EXPECT_EQ(after_banner(read(package_log())),
              "m1\n\n<< PACKAGE LOG >>m2\n\n<< PACKAGE LOG >>m4\n\nm5\n\n<< PACKAGE LOG >>m6\n\n");
    EXPECT_EQ(after_banner(read(debug_log())), "m0\n\nm4\n\nm7\n\n");
}

TEST_F(LoggerTest, BannerAndDebugHeaderLayout)
{
    init_logger(setup());
    const std::string text = read(package_log());
    const std::string head = "<< PACKAGE LOG (" + base() +
                             ") >>\n"
                             "===============> Update Package application started <===============\n\n"
                             "Commands:  " +
                             fs::read_symlink("/proc/self/exe").string() + " ";
    // The package banner begins with a tag naming the executable, then the start title, then a
    // Commands line giving the executable's full path followed by a space.
    EXPECT_EQ(text.substr(0, head.size()), head);
    EXPECT_NE(text.find("\n\nDate:      "), std::string::npos);
    const std::string debug = read(debug_log());
    // The debug log opens with two line feeds, a separator and its own path with " Starts here ",
    // so find must return 0.
    EXPECT_EQ(debug.find("\n\n====================================================================\n\n" +
                         debug_log().string() + " Starts here \nDate:      "),
              0u);
}

TEST_F(LoggerTest, SizeRuleKeepsUpTo500000Bytes)
{
    // Exactly 500000 bytes is kept and appended to, while 500001 bytes starts the file over with a
    // fresh "<< " banner.
    util::write_file(main_log().string(), std::string(500000, 'k'));
    util::write_file(package_log().string(), std::string(500001, 'p'));
    init_logger(setup());
    EXPECT_EQ(read(main_log()).substr(0, 500000), std::string(500000, 'k'));
    EXPECT_GT(fs::file_size(main_log()), 500000u);
    EXPECT_EQ(read(package_log()).substr(0, 3), "<< ");
}

TEST_F(LoggerTest, SymlinkAtPackageLogStopsPreparation)
{
    // With a symlink where the package log goes, preparation stops: nothing is written through the
    // link, and the main and debug logs are never created either.
    fs::create_symlink(dir_ / "elsewhere", package_log());
    init_logger(setup());
    write_log("hello", LogTarget::MainPackageTaggedDebug);
    EXPECT_FALSE(fs::exists(dir_ / "elsewhere"));
    EXPECT_FALSE(fs::exists(main_log()));
    EXPECT_FALSE(fs::exists(debug_log()));
}

TEST_F(LoggerTest, UnicodeUserLogWinsAndIsResolvedToAnAbsolutePath)
{
    {
        // The relative user log path is resolved against the current directory at init, so entries
        // written after the directory is restored still reach dir_/user.txt.
        testsupport::CurrentDirectory in(dir_.string());
        init_logger(setup(1, "user.txt"));
        // The second init_logger is ignored, so ascii.txt is never created.
        init_logger(setup(2, "ascii.txt")); // later calls have no effect
    }
    write_log("to main", LogTarget::Main);
    EXPECT_EQ(after_banner(read(dir_ / "user.txt")), "to main\n\n");
    EXPECT_FALSE(fs::exists(dir_ / "ascii.txt"));
}

TEST_F(LoggerTest, UpdateResultSection)
{
    init_logger(setup());
    // The second device has an empty previous version, and its "Previous version" line is left
    // out.
    logger_set_device_results({{"NIC 1", "App", "2.0", "1.0"}, {"NIC 2", "App", "2.0", ""}});
    // With 14, the verdict line "Update ready to be applied at reboot" is printed and the device
    // list follows.
    log_update_result(14);
    const std::string header = "==============================> Update Result <==========================\n\n";
    const std::string rule = "\n\n" + std::string(73, '=');
    EXPECT_EQ(after_banner(read(main_log())),
              header +
                  "\n\nUpdate ready to be applied at reboot\n\nDevice: NIC 1\n\nApplication: App\n\n"
                  "Previous version: 1.0\n\nNew version: 2.0\n\nDevice: NIC 2\n\nApplication: App\n\n"
                  "New version: 2.0\n\n" +
                  rule + "\n\n");
    EXPECT_EQ(after_banner(read(package_log())),
              "<< PACKAGE LOG >>" + header +
                  "\n\nUpdate ready to be applied at reboot\n\nDevic: NIC 1\n\n"
                  "Application: App\n\nPrevious version: 1.0\n\nNew version: 2.0\n\nDevic: NIC 2\n\n"
                  "Application: App\n\nNew version: 2.0\n\n" +
                  rule + "\n\n");
}

TEST_F(LoggerTest, UpdateResultWithoutVerdict)
{
    init_logger(setup());
    logger_set_device_results({{"NIC 1", "App", "2.0", "1.0"}});
    // With 9 there is no verdict, and the device list is left out as well: only blank lines stand
    // between the header and the 73-character rule.
    log_update_result(9);
    EXPECT_EQ(after_banner(read(main_log())),
              "==============================> Update Result <==========================\n\n\n\n\n\n" +
                  std::string(73, '=') + "\n\n");
}

TEST_F(LoggerTest, ForeignFilesAndClosingMerge)
{
    init_logger(setup());
    util::write_file((dir_ / "good.log").string(), "plugin says hi");
    util::write_file((dir_ / "bad.log").string(), std::string("\xff\xfe", 2));
    append_file_to_debug_log((dir_ / "good.log").string());
    // A file that is not valid UTF-8 ("\xff\xfe") is skipped whole: not even its path appears.
    append_file_to_debug_log((dir_ / "bad.log").string());
    const std::string debug = after_banner(read(debug_log()));
    EXPECT_NE(debug.find((dir_ / "good.log").string() + " Starts here\n\n"), std::string::npos);
    EXPECT_EQ(debug.find("bad.log"), std::string::npos);

    // Closing merges the debug log, including the appended plugin text, into the package log and
    // then deletes it; the main log gets the exit code line.
    close_logs(3);
    EXPECT_FALSE(fs::exists(debug_log()));
    const std::string pkg = read(package_log());
    EXPECT_NE(pkg.find("plugin says hi"), std::string::npos);
    EXPECT_NE(pkg.find("<< PACKAGE LOG (" + base() + ") >>\n\n"), std::string::npos);
    const std::string main = read(main_log());
    EXPECT_NE(main.find("Update Package finished.  Exit code = 3\n\n<<"), std::string::npos);
}

// On a full disk the closing merge leaves the debug log where it is, whole,
// and takes back what part of it reached the package log.
TEST_F(LoggerTest, FullDiskKeepsTheDebugLogWhole)
{
    // The lambda runs in a private mount namespace so that a 256 KiB tmpfs can cover dir_. The
    // result 77 means that mount was refused, and 10 to 12 say which check failed.
    const int rc = testsupport::in_private_mounts([&]() -> int {
        if (::mount("tmpfs", dir_.c_str(), "tmpfs", 0, "size=256k") != 0)
            return 77;
        // The tmpfs hides what dir_ held before, so support/ must be made again.
        fs::create_directories(dir_ / "support");
        init_logger(setup());
        // About 100 KB of debug entries, so that what follows the filler leaves no room for them
        // in the package log.
        for (int i = 0; i < 1000; ++i)
            write_log("debug entry " + std::to_string(i) + std::string(80, '.'), LogTarget::Debug);
        // Fill what is left, so that the merge finds no room for the debug log.
        testsupport::fill_up((dir_ / "filler").string());
        const std::string package_before = read(package_log());
        close_logs(0);
        const std::string debug = read(debug_log());
        // The debug log must still hold its last entry after the failed merge.
        if (debug.find("debug entry 999" + std::string(80, '.') + "\n\n") == std::string::npos)
            return 10;
        const std::string package = read(package_log());
        // The package log must hold no merged entry and must not have shrunk, which means the part
        // that was written was taken back.
        if (package.find("debug entry 0") != std::string::npos || package.size() < package_before.size())
            return 11;
        // The logger must also report that the package log lost the merge.
        return logger_package_log_lost() ? 0 : 12;
    });
    if (rc == 77)
        GTEST_SKIP() << "no mount namespace here";
    EXPECT_EQ(rc, 0);
}

// Debug entries of a batch reach the file as if written one by one; an entry
// for another file never overtakes them, and memory stays bounded.
TEST_F(LoggerTest, BatchedDebugEntriesKeepContentAndOrder)
{
    init_logger(setup());
    write_log("before");
    const std::string filler(1000, 'f');
    std::string want = "before\n\n";
    {
        LogBatch outer;
        write_log("a");
        {
            LogBatch inner;
            // The 0xFF byte becomes U+FFFD (EF BF BD) in the file, and the inner batch ending does
            // not end the outer one.
            write_log("b\xff");
        }
        write_log("main too", LogTarget::MainDebug);
        want += "a\n\nb\xEF\xBF\xBD\n\nmain too\n\n";
        // While the batch is still open, the MainDebug entry has forced the waiting "a" and "b"
        // into the debug log ahead of itself.
        EXPECT_EQ(after_banner(read(debug_log())), want);
        for (int i = 0; i < 200; ++i) {
            write_log(filler);
            want += filler + "\n\n";
        }
        // After 200 KB of filler, more than half is already on disk, so the batch does not keep
        // everything in memory.
        EXPECT_GT(after_banner(read(debug_log())).size(), want.size() / 2); // written while the batch lasts
        write_log("last");
        want += "last\n\n";
    }
    EXPECT_EQ(after_banner(read(debug_log())), want);
    EXPECT_EQ(after_banner(read(main_log())), "main too\n\n");

    // A run ended while a batch is open (from the termination watcher) keeps what waited.
    {
        LogBatch open;
        write_log("waiting");
        // Closing the logs while a batch is open still merges the waiting entry after "last".
        close_logs(0);
    }
    EXPECT_NE(read(package_log()).find("\n\nlast\n\nwaiting\n\n<< PACKAGE LOG ("), std::string::npos);
    EXPECT_FALSE(fs::exists(debug_log()));
}

// Bytes that are not UTF-8 (a package path, an --extract path) are replaced,
// and the debug block still reaches the package log.
TEST_F(LoggerTest, BytesThatAreNotUtf8AreReplacedAndTheDebugBlockStays)
{
    init_logger(setup());
    // Each of 0xFF and 0xFE turns into its own three-byte replacement character, in all three
    // files.
    write_log("Path of this executable is: /tmp/bad\xff\xfe/pkg.BIN", LogTarget::MainPackageTaggedDebug);
    write_log("debug line after it");
    close_logs(0);
    const std::string want = "Path of this executable is: /tmp/bad\xEF\xBF\xBD\xEF\xBF\xBD/pkg.BIN\n\n";
    const std::string pkg = read(package_log());
    EXPECT_NE(pkg.find("<< PACKAGE LOG >>" + want), std::string::npos);
    EXPECT_NE(pkg.find("\n\n" + want + "debug line after it\n\n"), std::string::npos); // the merged debug block
    EXPECT_NE(read(main_log()).find(want), std::string::npos);
}

// At start-up the entries wait until the lock is decided; the holder then
// gets them behind its banners, in order.
TEST_F(LoggerTest, KeptEntriesReachTheHoldersFilesBehindTheBanners)
{
    LogSetup kept = setup();
    // Entries are held in memory and no debug log is created until logger_start_run decides the
    // run.
    kept.keep_entries_until_start = true;
    init_logger(kept);
    write_log("Log initalized");
    write_log("both", LogTarget::MainPackageTaggedDebug);
    EXPECT_FALSE(fs::exists(debug_log()));
    logger_start_run(true);
    write_log("later");
    // The held entries come first, in order, behind the banners, and then "later" follows.
    EXPECT_EQ(after_banner(read(debug_log())), "Log initalized\n\nboth\n\nlater\n\n");
    EXPECT_EQ(after_banner(read(main_log())), "both\n\n");
    EXPECT_EQ(after_banner(read(package_log())), "<< PACKAGE LOG >>both\n\n");
}

// Runs started while another holds the lock leave its files alone: the
// holder's debug log survives them, and each run's lines arrive in one block.
TEST_F(LoggerTest, RefusedStartsLeaveTheHoldersFilesAlone)
{
    // Creates the files as an earlier run would, then resets the logger for the forked runs.
    init_logger(setup()); // the files exist, as after earlier runs
    close_logs(0);
    drop_logger();
    LogSetup kept = setup();
    kept.keep_entries_until_start = true;
    auto run = [kept](bool holder, const std::string& name) {
        return [=] {
            init_logger(kept);
            write_log(name + " starts");
            logger_start_run(holder);
            for (int i = 0; i < 50; ++i) {
                write_log(name + " line " + std::to_string(i));
                ::usleep(holder ? 4000 : 1000);
            }
            close_logs(holder ? 0 : 1);
            return 0;
        };
    };
    std::vector<pid_t> children;
    auto start = [&](auto body) {
        pid_t pid = ::fork();
        if (pid == 0)
            ::_exit(body());
        children.push_back(pid);
    };
    start(run(true, "holder"));
    ::usleep(20000);
    for (int i = 0; i < 8; ++i)
        start(run(false, "refused" + std::to_string(i)));
    for (pid_t pid : children)
        ::waitpid(pid, nullptr, 0);
    // The holder's close removed the debug log that the refused runs left alone.
    EXPECT_FALSE(fs::exists(debug_log()));
    const std::string pkg = read(package_log());
    // i == -1 stands for the holder; each run's 51 lines must appear contiguous in the package
    // log.
    for (int i = -1; i < 8; ++i) {
        const std::string name = i < 0 ? "holder" : "refused" + std::to_string(i);
        SCOPED_TRACE(name);
        std::string block = name + " starts\n\n";
        for (int k = 0; k < 50; ++k)
            block += name + " line " + std::to_string(k) + "\n\n";
        EXPECT_NE(pkg.find(block), std::string::npos);
    }
}

TEST_F(LoggerTest, NothingHappensBeforeInit)
{
    write_log("early", LogTarget::MainPackageTaggedDebug);
    // Before init, the temp folder path is not stored and no file is written.
    logger_set_temp_folder_path("/x");
    EXPECT_EQ(logger_temp_folder_path(), "");
    EXPECT_FALSE(fs::exists(main_log()));
}

} // namespace
