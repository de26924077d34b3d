#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

#include "qr_selfextractable/model/singleinstance/instance_lock.h"
#include "temp_dir.h"
#include "util/child_process.h"
#include "util/file_io.h"

namespace fs = std::filesystem;

namespace
{

class InstanceLockTest : public testing::Test
{
  protected:
    void SetUp() override
    {
        lock_ = (dir_ / ".lock").string();
        // A fresh socket name per test: names stay bound until the process exits.
        names_ = {lock_, "qr-lock-test-" + std::to_string(::getpid()) + "-" +
                             testing::UnitTest::GetInstance()->current_test_info()->name()};
    }

    testsupport::TempDir tmp_;
    std::string run_lock() const { return (dir_ / ".run.lock").string(); }

    fs::path dir_{tmp_.path()};
    std::string lock_;
    InstanceLockNames names_;
};

TEST_F(InstanceLockTest, FreeLockIsTakenAndReleased)
{
    EXPECT_FALSE(acquire_instance_lock(names_));
    EXPECT_EQ(util::read_file(lock_), std::to_string(::getpid()));
    release_instance_lock();
    EXPECT_FALSE(fs::exists(lock_));
}

TEST_F(InstanceLockTest, StaleOrGarbageLockIsTakenOver)
{
    for (const std::string stale : {"4194303999", "garbage", "99999999", ""}) {
        SCOPED_TRACE(stale);
        names_ = {lock_, "qr-lock-stale-" + std::to_string(::getpid()) + stale};
        util::write_file(lock_, stale);
        EXPECT_FALSE(acquire_instance_lock(names_));
        EXPECT_EQ(util::read_file(lock_), std::to_string(::getpid()));
    }
}

// Only the root-only run lock decides: a pid file naming a live process (any
// user could have written one) blocks nothing.
TEST_F(InstanceLockTest, LivePidInLockFileAloneDoesNotBlock)
{
    util::write_file(lock_, "1"); // init is always alive
    EXPECT_FALSE(acquire_instance_lock(names_));
    EXPECT_EQ(util::read_file(lock_), std::to_string(::getpid()));
}

// The run lock is a private regular file; one that others could open is made private.
TEST_F(InstanceLockTest, RunLockIsPrivate)
{
    util::write_file(run_lock(), "", 0666);
    ::chmod(run_lock().c_str(), 0666);
    EXPECT_FALSE(acquire_instance_lock(names_));
    struct stat st {
    };
    ASSERT_EQ(::stat(run_lock().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    names_ = {lock_, "qr-lock-test-fifo-" + std::to_string(::getpid())};
    fs::remove(run_lock());
    ASSERT_EQ(::mkfifo(run_lock().c_str(), 0600), 0);
    std::string failure;
    EXPECT_TRUE(acquire_instance_lock(names_, &failure));
    EXPECT_NE(failure.find("is not a regular file"), std::string::npos) << failure;
}

// The lock lives as long as any process of the run: a plugin started with the
// lock's descriptor keeps it after the framework was killed, and the start
// that comes after the last of them removes the dead run's working folder.
TEST_F(InstanceLockTest, LockOutlivesAKilledFrameworkWhileItsPluginRuns)
{
    const std::string folder = (dir_ / "dead-run").string();
    fs::create_directories(folder + "/payload");
    int input[2]; // the plugin runs until its input ends, that is until this test closes input[1]
    ASSERT_EQ(::pipe(input), 0);
    pid_t framework = ::fork();
    if (framework == 0) {
        ::close(input[1]);
        if (acquire_instance_lock(names_))
            ::_exit(1);
        record_run_working_folder(folder);
        util::ChildOptions plugin;
        plugin.argv = {"/bin/sh", "-c", "read line"};
        plugin.in = util::ChildStream::to_fd(input[0]);
        plugin.out = util::ChildStream::null();
        plugin.err = util::ChildStream::null();
        plugin.keep_open_fd = instance_lock_descriptor();
        util::ChildProcess child = util::start_child(plugin);
        const bool started = child.started();
        child.detach();
        ::_exit(started ? 0 : 1); // killed: no clean-up, no release
    }
    ::close(input[0]);
    int st = 0;
    ASSERT_EQ(::waitpid(framework, &st, 0), framework);
    ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);

    EXPECT_TRUE(acquire_instance_lock(names_)); // the plugin still holds it
    EXPECT_TRUE(fs::exists(folder));

    ::close(input[1]);
    bool refused = true;
    for (int i = 0; i < 3000 && refused; ++i) {
        refused = acquire_instance_lock(names_);
        if (refused)
            ::usleep(10000);
    }
    EXPECT_FALSE(refused);
    EXPECT_FALSE(fs::exists(folder)); // the dead run's folder went with the next start
    EXPECT_EQ(util::read_file(run_lock()), "");
    forget_run_working_folder();
}

// A folder at the recorded path that is not the runs' own (another owner, or
// writable by others) was put there by someone else: it is never removed.
TEST_F(InstanceLockTest, DeadRunsRecordNeverRemovesAForeignFolder)
{
    const std::string folder = (dir_ / "recorded").string();
    for (const bool foreign_owner : {true, false}) {
        SCOPED_TRACE(foreign_owner ? "another owner" : "writable by others");
        fs::create_directories(folder + "/inside");
        if (foreign_owner) {
            if (::geteuid() != 0)
                continue; // only root gives a folder away
            ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
        } else {
            ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
        }
        // Each round under names and a lock folder of its own: the last round's stay held by this process.
        const std::string round = foreign_owner ? "a" : "b";
        fs::create_directories(dir_ / round);
        names_ = {(dir_ / round / ".lock").string(), names_.socket_name + "-" + round};
        pid_t run = ::fork();
        if (run == 0) {
            if (acquire_instance_lock(names_))
                ::_exit(1);
            record_run_working_folder(folder);
            ::_exit(0); // dies without its clean-up
        }
        int st = 0;
        ASSERT_EQ(::waitpid(run, &st, 0), run);
        ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
        EXPECT_FALSE(acquire_instance_lock(names_));
        EXPECT_TRUE(fs::exists(folder + "/inside"));
        release_instance_lock();
        fs::remove_all(folder);
    }
}

TEST_F(InstanceLockTest, BoundSocketBlocksEvenWithoutLockFile)
{
    EXPECT_FALSE(acquire_instance_lock(names_));
    fs::remove(lock_);
    EXPECT_TRUE(acquire_instance_lock(names_)); // the name is still bound by this process
}

TEST_F(InstanceLockTest, UnreadableLockFileBlocks)
{
    fs::create_directory(lock_); // exists, cannot be read as a file
    EXPECT_TRUE(acquire_instance_lock(names_));
}

// A start that finds the name taken, while the holder has only just created
// the lock file, leaves the file as it is and never removes it.
TEST_F(InstanceLockTest, RefusedStartNeverWritesTheLockFile)
{
    EXPECT_FALSE(acquire_instance_lock(names_)); // this process holds the name
    for (const std::string content : {"", "garbage"}) {
        SCOPED_TRACE(content);
        util::write_file(lock_, content);
        EXPECT_TRUE(acquire_instance_lock(names_));
        EXPECT_EQ(util::read_file(lock_), content);
    }
}

TEST_F(InstanceLockTest, LockFileThatCannotBeCreatedIsReportedWithItsReason)
{
    const std::string missing = (dir_ / "missing" / ".lock").string();
    names_ = {missing, "qr-lock-test-nofolder-" + std::to_string(::getpid())};
    std::string failure;
    EXPECT_TRUE(acquire_instance_lock(names_, &failure));
    EXPECT_EQ(failure, "cannot create the lock file " + (dir_ / "missing" / ".run.lock").string() +
                           ": No such file or directory");

    names_ = {lock_, "qr-lock-test-busy-" + std::to_string(::getpid())};
    EXPECT_FALSE(acquire_instance_lock(names_, &failure));
    EXPECT_EQ(failure, "");
    EXPECT_TRUE(acquire_instance_lock(names_, &failure));
    EXPECT_EQ(failure, ""); // another instance: no failure of its own
}

TEST_F(InstanceLockTest, ExactlyOneOfManyConcurrentProcessesWins)
{
    constexpr int kProcesses = 20;
    // Every child holds what it got until all have tried: on a loaded machine a
    // late child must not find the name already given up.
    int tried[2], hold[2];
    ASSERT_EQ(::pipe(tried), 0);
    ASSERT_EQ(::pipe(hold), 0);
    std::vector<pid_t> children;
    for (int i = 0; i < kProcesses; ++i) {
        pid_t pid = ::fork();
        if (pid == 0) {
            ::close(tried[0]);
            ::close(hold[1]);
            bool another = acquire_instance_lock(names_);
            char c = 1;
            (void)!::write(tried[1], &c, 1);
            while (::read(hold[0], &c, 1) > 0) {
            }
            ::_exit(another ? 1 : 0);
        }
        children.push_back(pid);
    }
    ::close(tried[1]);
    ::close(hold[0]);
    char c;
    for (int i = 0; i < kProcesses; ++i)
        ASSERT_EQ(::read(tried[0], &c, 1), 1);
    ::close(hold[1]);
    ::close(tried[0]);
    int winners = 0;
    for (pid_t pid : children) {
        int st = 0;
        ::waitpid(pid, &st, 0);
        ASSERT_TRUE(WIFEXITED(st));
        winners += WEXITSTATUS(st) == 0;
    }
    EXPECT_EQ(winners, 1);
}

} // namespace
