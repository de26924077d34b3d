// The runner's ends, deadlines and pipe handling, once with the process
// descriptor and once with the SIGCHLD path of kernels without one.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "in_child.h"
#include "log_capture.h"
#include "util/child_process.h"
#include "util/unique_fd.h"

using namespace std::chrono_literals;
using util::ChildOptions;
using util::ChildResult;
using util::ExitNotice;

namespace
{

struct Case {
    const char* name;
    std::string script; // run by sh -c; "" starts a program that does not exist
    std::optional<std::chrono::milliseconds> limit;
    // Expected:
    bool started;
    int exit_code; // -1: not an exit
    int signal;    // 0: not a signal
    bool timed_out;
    bool output_cut;
    std::string out, err;
    uint64_t out_bytes, err_bytes; // checked when out/err are not
    double max_seconds;
};

const Case kCases[] = {
    {"ends", "echo out; echo err >&2", 10s, true, 0, 0, false, false, "out\n", "err\n", 0, 0, 5},
    {"exits with a code", "echo partial; exit 3", std::nullopt, true, 3, 0, false, false, "partial\n", "", 0, 0, 5},
    {"killed by a signal", "kill -TERM $$", 10s, true, -1, SIGTERM, false, false, "", "", 0, 0, 5},
    {"deadline 0", "exec sleep 30", 0ms, true, -1, SIGKILL, true, false, "", "", 0, 0, 3},
    {"deadline struck", "echo before; exec sleep 30", 300ms, true, -1, SIGKILL, true, false, "before\n", "", 0, 0, 3},
    {"cannot start", "", 10s, false, -1, 0, false, false, "", "", 0, 0, 3},
    {"several MiB on both streams at once", "head -c 6000000 /dev/zero & head -c 5000000 /dev/zero >&2; wait", 30s,
     true, 0, 0, false, false, "", "", 6000000, 5000000, 20},
    // The kill reaches the whole group: the grandchild's end closes the pipe.
    {"grandchild of the group is killed too", "sleep 30 & echo started; exec sleep 30", 300ms, true, -1, SIGKILL, true,
     false, "started\n", "", 0, 0, 4},
    // And a descendant that left the group but holds the pipe.
    {"pipe holder in a session of its own is killed too", "setsid sleep 30 & echo started; exec sleep 30", 300ms, true,
     -1, SIGKILL, true, false, "started\n", "", 0, 0, 4},
    {"grandchild keeps the pipe after a normal exit", "sleep 30 & echo done", 10s, true, 0, 0, false, true, "done\n",
     "", 0, 0, 4},
};

class RunnerTable : public ::testing::TestWithParam<ExitNotice>
{
};

TEST_P(RunnerTable, EndsDeadlinesAndPipes)
{
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ChildOptions options;
        if (c.script.empty())
            options.argv = {"/nonexistent/qr-test-program"};
        else
            options.argv = {"/bin/sh", "-c", c.script};
        options.time_limit = c.limit;
        options.exit_notice = GetParam();
        const auto start = std::chrono::steady_clock::now();
        util::ChildProcess child = util::start_child(options);
        const pid_t pid = child.pid();
        if (child.started()) { // its own process group: Ctrl-C at the terminal does not reach it
            EXPECT_EQ(::getpgid(pid), pid);
        }
        const ChildResult r = child.wait();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (child.started() || r.started)
            ::kill(-pid, SIGKILL); // descendants left behind on purpose

        EXPECT_EQ(r.started, c.started);
        if (!c.started) {
            EXPECT_EQ(r.start_error, ENOENT);
            continue;
        }
        EXPECT_TRUE(r.ended);
        if (c.exit_code >= 0) {
            ASSERT_TRUE(r.exited()) << util::wait_status_text(r.wait_status);
            EXPECT_EQ(r.exit_code(), c.exit_code);
        } else {
            ASSERT_TRUE(r.signaled()) << util::wait_status_text(r.wait_status);
            EXPECT_EQ(r.term_signal(), c.signal);
        }
        EXPECT_EQ(r.timed_out, c.timed_out);
        EXPECT_EQ(r.output_cut, c.output_cut);
        if (c.out_bytes || c.err_bytes) {
            EXPECT_EQ(r.out_bytes, c.out_bytes);
            EXPECT_EQ(r.err_bytes, c.err_bytes);
            EXPECT_EQ(r.out.size(), c.out_bytes);
        } else {
            EXPECT_EQ(r.out, c.out);
            EXPECT_EQ(r.err, c.err);
        }
        EXPECT_LT(seconds, c.max_seconds);
    }
}

INSTANTIATE_TEST_SUITE_P(Notice, RunnerTable, ::testing::Values(ExitNotice::Auto, ExitNotice::SigChld),
                         [](const auto& info) { return info.param == ExitNotice::Auto ? "Pidfd" : "SigChld"; });

TEST(RunnerTest, ChildThatEndedBeforeTheWaitCountsAsEndedEvenWithDeadlineZero)
{
    for (ExitNotice notice : {ExitNotice::Auto, ExitNotice::SigChld}) {
        ChildOptions options;
        options.argv = {"/bin/sh", "-c", "exit 4"};
        options.time_limit = 0ms;
        options.exit_notice = notice;
        util::ChildProcess child = util::start_child(options);
        ::usleep(300000);
        const ChildResult r = child.wait();
        EXPECT_FALSE(r.timed_out);
        ASSERT_TRUE(r.exited());
        EXPECT_EQ(r.exit_code(), 4);
    }
}

// Whoever starts the program may leave SIGCHLD ignored (it stays so across
// exec) or set SA_NOCLDWAIT: the kernel would then reap children itself and
// every failure would read as exit status 0.
TEST(RunnerTest, ExitStatusSurvivesAnIgnoredSigchld)
{
    for (const bool nocldwait : {false, true}) {
        for (ExitNotice notice : {ExitNotice::Auto, ExitNotice::SigChld}) {
            SCOPED_TRACE(std::string(nocldwait ? "SA_NOCLDWAIT" : "SIG_IGN") +
                         (notice == ExitNotice::Auto ? ", pidfd" : ", SIGCHLD"));
            const int rc = testsupport::in_child([&] {
                struct sigaction sa {
                };
                sigemptyset(&sa.sa_mask);
                sa.sa_handler = nocldwait ? SIG_DFL : SIG_IGN;
                sa.sa_flags = nocldwait ? SA_NOCLDWAIT : 0;
                if (::sigaction(SIGCHLD, &sa, nullptr) != 0)
                    return 10;
                auto run = [&](const char* script) {
                    ChildOptions options;
                    options.argv = {"/bin/sh", "-c", script};
                    options.exit_notice = notice;
                    return util::run_child(options);
                };
                const ChildResult failed = run("exit 7");
                if (!failed.exited() || failed.exit_code() != 7)
                    return 11;
                const ChildResult killed = run("kill -KILL $$");
                if (!killed.signaled() || killed.term_signal() != SIGKILL)
                    return 12;
                return 0;
            });
            EXPECT_EQ(rc, 0);
        }
    }
}

// A wait left by an exception (a sink that throws) takes the child and its
// group with it: nothing goes on running unwatched.
TEST(RunnerTest, WaitLeftByAnExceptionEndsTheChild)
{
    struct Throwing : util::OutputSink {
        void write(std::string_view) override { throw std::runtime_error("sink failed"); }
    } sink;
    ChildOptions options;
    options.argv = {"/bin/sh", "-c", "echo start; exec sleep 600"};
    options.out = util::ChildStream::capture(&sink);
    options.own_process_group = true;
    util::ChildProcess child = util::start_child(options);
    ASSERT_TRUE(child.started());
    const pid_t pid = child.pid();
    EXPECT_THROW(child.wait(), std::runtime_error);
    // Reaped before the wait returned: the pid is gone at once.
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
}

TEST(RunnerTest, WorkingFolderEnvironmentStdinAndSink)
{
    testsupport::TempDir dir;
    struct Collect : util::OutputSink {
        std::string bytes;
        void write(std::string_view b) override { bytes.append(b); }
    } sink;
    ::setenv("QR_RUNNER_KEEP", "kept", 1);
    ::setenv("LD_LIBRARY_PATH", "/inherited", 1);
    ChildOptions options;
    options.argv = {"sh", "-c", "pwd; echo \"$LD_LIBRARY_PATH $QR_RUNNER_KEEP\"; cat"};
    options.search_path = true;
    options.working_folder = dir.path();
    options.environment = {{"LD_LIBRARY_PATH", "."}};
    options.in = util::ChildStream::null();
    options.out = util::ChildStream::capture(&sink);
    const ChildResult r = util::run_child(options);
    ::unsetenv("QR_RUNNER_KEEP");
    ::unsetenv("LD_LIBRARY_PATH");
    EXPECT_TRUE(r.exited());
    EXPECT_EQ(sink.bytes, dir.path() + "\n. kept\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.out_bytes, sink.bytes.size());

    options.working_folder = dir.file("missing");
    EXPECT_FALSE(util::run_child(options).started);
}

// Waits on the SIGCHLD path at the same time: each must get its own child's
// notice (a lost one would hold the wait until its limit). Meanwhile a file is
// opened again and again under descriptor numbers that ending waits may give
// back: the handler must write into wake-up pipes only (a narrow window; this
// catches it only by chance).
TEST(RunnerTest, ConcurrentSigchldWaitsKeepTheirNoticesAndWriteNowhereElse)
{
    constexpr int kWaiters = 3, kRuns = 200;
    std::atomic<int> waiting{kWaiters};
    std::atomic<int> wrong{0}, stray{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < kWaiters; ++w)
        threads.emplace_back([&, w] {
            for (int i = 0; i < kRuns; ++i) {
                ChildOptions options;
                options.argv = {"/bin/sh", "-c", "exit " + std::to_string((w + i) % 7)};
                options.out = options.err = util::ChildStream::null();
                options.time_limit = 60s;
                options.exit_notice = ExitNotice::SigChld;
                const ChildResult r = util::run_child(options);
                if (r.timed_out || !r.exited() || r.exit_code() != (w + i) % 7)
                    ++wrong;
            }
            --waiting;
        });
    const testsupport::TempDir dir;
    const std::string path = dir.file("opened");
    while (waiting > 0) {
        util::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        ASSERT_TRUE(fd);
        struct stat st {
        };
        if (::fstat(fd.get(), &st) == 0 && st.st_size != 0)
            ++stray;
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(stray, 0);
}

TEST(RunnerTest, StatusTexts)
{
    EXPECT_EQ(util::wait_status_text(0), "exit status: 0");
    EXPECT_EQ(util::wait_status_text(3 << 8), "exit status: 3");
    EXPECT_EQ(util::wait_status_text(SIGKILL), "signal: 9 (SIGKILL)");
}

} // namespace
