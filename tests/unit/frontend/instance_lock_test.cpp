#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

#include "instance_lock.h"
#include "temp_dir.h"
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
        instance_lock_set_for_tests(lock_, "qr-lock-test-" + std::to_string(::getpid()) + "-" +
                                               testing::UnitTest::GetInstance()->current_test_info()->name());
    }

    testsupport::TempDir tmp_;
    fs::path dir_{tmp_.path()};
    std::string lock_;
};

TEST_F(InstanceLockTest, FreeLockIsTakenAndReleased)
{
    EXPECT_FALSE(acquire_instance_lock());
    EXPECT_EQ(util::read_file(lock_), std::to_string(::getpid()));
    release_instance_lock();
    EXPECT_FALSE(fs::exists(lock_));
}

TEST_F(InstanceLockTest, StaleOrGarbageLockIsTakenOver)
{
    for (const std::string stale : {"4194303999", "garbage", "99999999", ""}) {
        SCOPED_TRACE(stale);
        instance_lock_set_for_tests(lock_, "qr-lock-stale-" + std::to_string(::getpid()) + stale);
        util::write_file(lock_, stale);
        EXPECT_FALSE(acquire_instance_lock());
        EXPECT_EQ(util::read_file(lock_), std::to_string(::getpid()));
    }
}

TEST_F(InstanceLockTest, LiveOwnerInLockFileBlocks)
{
    util::write_file(lock_, "1"); // init is always alive
    EXPECT_TRUE(acquire_instance_lock());
    EXPECT_EQ(util::read_file(lock_), "1");
}

TEST_F(InstanceLockTest, BoundSocketBlocksEvenWithoutLockFile)
{
    EXPECT_FALSE(acquire_instance_lock());
    fs::remove(lock_);
    EXPECT_TRUE(acquire_instance_lock()); // the name is still bound by this process
}

TEST_F(InstanceLockTest, UnreadableLockFileBlocks)
{
    fs::create_directory(lock_); // exists, cannot be read as a file
    EXPECT_TRUE(acquire_instance_lock());
}

// A start that finds the name taken, while the holder has only just created
// the lock file, leaves the file as it is and never removes it.
TEST_F(InstanceLockTest, RefusedStartNeverWritesTheLockFile)
{
    EXPECT_FALSE(acquire_instance_lock()); // this process holds the name
    for (const std::string content : {"", "garbage"}) {
        SCOPED_TRACE(content);
        util::write_file(lock_, content);
        EXPECT_TRUE(acquire_instance_lock());
        EXPECT_EQ(util::read_file(lock_), content);
    }
}

TEST_F(InstanceLockTest, LockFileThatCannotBeCreatedIsReportedWithItsReason)
{
    const std::string missing = (dir_ / "missing" / ".lock").string();
    instance_lock_set_for_tests(missing, "qr-lock-test-nofolder-" + std::to_string(::getpid()));
    std::string failure;
    EXPECT_TRUE(acquire_instance_lock(&failure));
    EXPECT_EQ(failure, "cannot create the lock file " + missing + ": No such file or directory");

    instance_lock_set_for_tests(lock_, "qr-lock-test-busy-" + std::to_string(::getpid()));
    EXPECT_FALSE(acquire_instance_lock(&failure));
    EXPECT_EQ(failure, "");
    EXPECT_TRUE(acquire_instance_lock(&failure));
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
            bool another = acquire_instance_lock();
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
