#include "util/child_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <mutex>

#include "util/scope_exit.h"
#include "util/unique_fd.h"

extern char** environ;

namespace util
{

namespace
{

using Clock = std::chrono::steady_clock;

// How long a killed child may take to be reaped before the wait gives up on
// it (a process stuck in the kernel cannot die until it leaves the call).
constexpr std::chrono::milliseconds kReapAfterKill{5000};
std::atomic<bool> g_child_left_behind{false};
constexpr size_t kReadChunk = size_t{1} << 18;

// ---- SIGCHLD path for kernels without pidfd --------------------------------
// The handler writes one byte into the wake-up pipe of every slot, so concurrent
// waits cannot eat each other's notice. A slot's pipe is made once and never
// closed: a handler running on another thread may still hold its descriptor
// number after the wait that used it is over, and a closed number can be reused
// by any file the program opens next, which would then get the byte. Installed
// when missing, never removed.

constexpr int kWakeSlots = 64;
struct WakeSlot {
    std::atomic<int> write_fd{-1}; // set once by the first owner, then fixed
    int read_fd = -1;              // only the owner touches it
    std::atomic<bool> taken{false};
};
WakeSlot g_wake_slots[kWakeSlots];
struct sigaction g_previous_sigchld;

void on_sigchld(int sig, siginfo_t* info, void* context)
{
    // A handler installed over this one that hands on to it, handed on to
    // here in turn, would call back and forth for ever.
    static thread_local bool inside = false;
    if (inside)
        return;
    inside = true;
    const int saved = errno;
    for (auto& slot : g_wake_slots) {
        const int fd = slot.write_fd.load(std::memory_order_acquire);
        if (fd >= 0) {
            const char byte = 1;
            [[maybe_unused]] ssize_t n = ::write(fd, &byte, 1);
        }
    }
    if ((g_previous_sigchld.sa_flags & SA_SIGINFO) && g_previous_sigchld.sa_sigaction != nullptr)
        g_previous_sigchld.sa_sigaction(sig, info, context);
    else if (g_previous_sigchld.sa_handler != SIG_DFL && g_previous_sigchld.sa_handler != SIG_IGN &&
             g_previous_sigchld.sa_handler != nullptr)
        g_previous_sigchld.sa_handler(sig);
    errno = saved;
    inside = false;
}

// Installed before each wait, and again when something else took SIGCHLD over
// since (a handler that is gone would leave the wait without its notice).
void install_sigchld_handler()
{
    static std::mutex installing;
    const std::lock_guard<std::mutex> lock(installing);
    struct sigaction current {
    };
    if (::sigaction(SIGCHLD, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) &&
        current.sa_sigaction == on_sigchld)
        return;
    struct sigaction sa {
    };
    sa.sa_sigaction = on_sigchld;
    sa.sa_flags = SA_SIGINFO | SA_RESTART | SA_NOCLDSTOP;
    sigemptyset(&sa.sa_mask);
    g_previous_sigchld = current;
    ::sigaction(SIGCHLD, &sa, nullptr);
}

// A wake-up slot held for one wait; the read end of its pipe is polled.
class WakePipe
{
  public:
    WakePipe()
    {
        install_sigchld_handler();
        for (auto& slot : g_wake_slots) {
            bool expected = false;
            if (!slot.taken.compare_exchange_strong(expected, true))
                continue;
            if (slot.read_fd < 0) {
                int fds[2];
                if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
                    slot.taken.store(false);
                    return;
                }
                slot.read_fd = fds[0];
                slot.write_fd.store(fds[1], std::memory_order_release);
            }
            slot_ = &slot;
            drain(); // notices meant for earlier waits
            return;
        }
    }
    ~WakePipe()
    {
        if (slot_)
            slot_->taken.store(false);
    }
    WakePipe(const WakePipe&) = delete;
    WakePipe& operator=(const WakePipe&) = delete;
    bool valid() const { return slot_ != nullptr; }
    int fd() const { return slot_->read_fd; }
    void drain()
    {
        char buf[64];
        while (::read(slot_->read_fd, buf, sizeof buf) > 0) {
        }
    }

  private:
    WakeSlot* slot_ = nullptr;
};

int open_pidfd(pid_t pid)
{
#ifdef SYS_pidfd_open
    const long fd = ::syscall(SYS_pidfd_open, pid, 0);
    if (fd >= 0) {
        ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
        return static_cast<int>(fd);
    }
#else
    (void)pid;
#endif
    return -1;
}

// environ with the overrides set (replacing inherited entries of the same name).
std::vector<std::string> child_environment(const std::vector<std::pair<std::string, std::string>>& overrides)
{
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        std::string_view entry(*e);
        const std::string_view name = entry.substr(0, entry.find('='));
        const bool replaced =
            std::any_of(overrides.begin(), overrides.end(), [&](const auto& o) { return o.first == name; });
        if (!replaced)
            env.emplace_back(entry);
    }
    for (const auto& [name, value] : overrides)
        env.push_back(name + "=" + value);
    return env;
}

std::vector<char*> pointers(std::vector<std::string>& strings)
{
    std::vector<char*> out;
    out.reserve(strings.size() + 1);
    for (auto& s : strings)
        out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// A SIGCHLD that is ignored (inherited across exec from whoever started the
// program) or set with SA_NOCLDWAIT makes the kernel reap children by itself,
// and their exit status is lost. Put back before every start: the default keeps it.
void keep_exit_statuses()
{
    struct sigaction current {
    };
    if (::sigaction(SIGCHLD, nullptr, &current) != 0)
        return;
    const bool ignored = !(current.sa_flags & SA_SIGINFO) && current.sa_handler == SIG_IGN;
    if (ignored) {
        struct sigaction dfl {
        };
        dfl.sa_handler = SIG_DFL;
        sigemptyset(&dfl.sa_mask);
        ::sigaction(SIGCHLD, &dfl, nullptr);
    } else if (current.sa_flags & SA_NOCLDWAIT) {
        current.sa_flags &= ~SA_NOCLDWAIT;
        ::sigaction(SIGCHLD, &current, nullptr);
    }
}

bool reap(pid_t pid, int options, int* status)
{
    for (;;) {
        const pid_t r = ::waitpid(pid, status, options);
        if (r == pid)
            return true;
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0 && errno == ECHILD) {
            // Reaped elsewhere, its status lost: a failure, never a success.
            *status = W_EXITCODE(255, 0);
            return true;
        }
        return false;
    }
}

int remaining_ms(Clock::time_point until)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0)
        return 0;
    return static_cast<int>(std::min<long long>(left + 1, 2147483647));
}

// Process ids of /proc whose name is a number.
template <typename F> void for_each_process(F each)
{
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return;
    while (const dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid > 0 && end && *end == '\0')
            each(static_cast<pid_t>(pid));
    }
    ::closedir(proc);
}

// Whether a process other than a zombie is still in the group (a zombie waits
// for a parent that may never reap it: it does nothing any more).
bool group_has_live_member(pid_t group)
{
    bool live = false;
    for_each_process([&](pid_t pid) {
        if (live)
            return;
        char path[64];
        std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
        UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
        char buf[512];
        const ssize_t n = fd ? ::read(fd.get(), buf, sizeof buf - 1) : -1;
        if (n <= 0)
            return;
        buf[n] = '\0';
        // "pid (comm) state ppid pgrp ...": comm may hold blanks and parentheses.
        const char* close = std::strrchr(buf, ')');
        char state = 0;
        int ppid = 0, pgrp = 0;
        if (close && std::sscanf(close + 1, " %c %d %d", &state, &ppid, &pgrp) == 3 && pgrp == group && state != 'Z' &&
            state != 'X')
            live = true;
    });
    return live;
}

// Kills every process (but this one) that holds one of the pipes: a
// descendant that left the plugin's process group still writes into them.
void kill_pipe_holders(std::initializer_list<int> pipe_fds)
{
    std::vector<std::string> links;
    for (int fd : pipe_fds) {
        struct stat st {
        };
        if (fd >= 0 && ::fstat(fd, &st) == 0)
            links.push_back("pipe:[" + std::to_string(st.st_ino) + "]");
    }
    if (links.empty())
        return;
    const pid_t self = ::getpid();
    for_each_process([&](pid_t pid) {
        if (pid == self)
            return;
        const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
        DIR* fds = ::opendir(folder.c_str());
        if (!fds)
            return;
        bool holds = false;
        while (const dirent* entry = ::readdir(fds)) {
            if (entry->d_name[0] == '.')
                continue;
            char target[64];
            const ssize_t n = ::readlinkat(::dirfd(fds), entry->d_name, target, sizeof target - 1);
            if (n <= 0)
                continue;
            target[n] = '\0';
            if (std::find(links.begin(), links.end(), target) != links.end()) {
                holds = true;
                break;
            }
        }
        ::closedir(fds);
        if (holds)
            ::kill(pid, SIGKILL);
    });
}

} // namespace

bool ChildResult::exited() const
{
    return ended && WIFEXITED(wait_status);
}
int ChildResult::exit_code() const
{
    return WEXITSTATUS(wait_status);
}
bool ChildResult::signaled() const
{
    return ended && WIFSIGNALED(wait_status);
}
int ChildResult::term_signal() const
{
    return WTERMSIG(wait_status);
}

namespace
{
std::atomic<int> g_run_lock_fd{-1};
} // namespace

bool child_left_behind()
{
    return g_child_left_behind;
}

void set_run_lock_fd(int fd)
{
    g_run_lock_fd = fd;
}

int run_lock_fd()
{
    return g_run_lock_fd;
}

std::string wait_status_text(int wait_status)
{
    if (WIFSIGNALED(wait_status)) {
        const int sig = WTERMSIG(wait_status);
        std::string text = "signal: " + std::to_string(sig);
        if (const char* abbrev = ::sigabbrev_np(sig))
            text += std::string(" (SIG") + abbrev + ")";
        if (WCOREDUMP(wait_status))
            text += " (core dumped)";
        return text;
    }
    return "exit status: " + std::to_string(WEXITSTATUS(wait_status));
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
{
    *this = std::move(other);
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept
{
    if (this != &other) {
        if (started())
            wait();
        close_fds();
        options_ = std::move(other.options_);
        result_ = std::move(other.result_);
        pid_ = std::exchange(other.pid_, -1);
        pidfd_ = std::exchange(other.pidfd_, -1);
        out_fd_ = std::exchange(other.out_fd_, -1);
        err_fd_ = std::exchange(other.err_fd_, -1);
    }
    return *this;
}

ChildProcess::~ChildProcess()
{
    if (started()) {
        options_.time_limit.reset();
        wait();
    }
    close_fds();
}

void ChildProcess::close_fds()
{
    for (int* fd : {&pidfd_, &out_fd_, &err_fd_})
        if (*fd >= 0)
            ::close(std::exchange(*fd, -1));
}

void ChildProcess::detach()
{
    pid_ = -1;
    close_fds();
}

ChildProcess start_child(const ChildOptions& options)
{
    ChildProcess child;
    child.options_ = options;
    ChildResult& result = child.result_;
    if (options.argv.empty()) {
        result.start_error = EINVAL;
        return child;
    }

    UniqueFd out_read, out_write, err_read, err_write, null_fd;
    auto make_pipe = [&](UniqueFd& r, UniqueFd& w) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return false;
        r.reset(fds[0]);
        w.reset(fds[1]);
        // A larger pipe means fewer wake-ups when a plugin floods its output.
        ::fcntl(r.get(), F_SETPIPE_SZ, 1 << 20);
        ::fcntl(r.get(), F_SETFL, O_NONBLOCK);
        return true;
    };
    const bool wants_null = options.in.kind == ChildStream::Kind::Null || options.out.kind == ChildStream::Kind::Null ||
                            options.err.kind == ChildStream::Kind::Null;
    if ((options.out.kind == ChildStream::Kind::Capture && !make_pipe(out_read, out_write)) ||
        (options.err.kind == ChildStream::Kind::Capture && !make_pipe(err_read, err_write)) ||
        (wants_null && !(null_fd = UniqueFd(::open("/dev/null", O_RDWR | O_CLOEXEC))))) {
        result.start_error = errno;
        return child;
    }

    keep_exit_statuses();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    auto route = [&](const ChildStream& s, int target, int pipe_write) {
        switch (s.kind) {
        case ChildStream::Kind::Inherit:
            break;
        case ChildStream::Kind::Null:
            posix_spawn_file_actions_adddup2(&actions, null_fd.get(), target);
            break;
        case ChildStream::Kind::Fd:
            posix_spawn_file_actions_adddup2(&actions, s.fd, target);
            break;
        case ChildStream::Kind::Capture:
            if (pipe_write >= 0)
                posix_spawn_file_actions_adddup2(&actions, pipe_write, target);
            break;
        }
    };
    route(options.in, STDIN_FILENO, -1);
    route(options.out, STDOUT_FILENO, out_write.get());
    route(options.err, STDERR_FILENO, err_write.get());
    if (!options.working_folder.empty())
        posix_spawn_file_actions_addchdir_np(&actions, options.working_folder.c_str());
    // Descriptors the program opened without close-on-exec stay out of the
    // child, but for the one it passes on (dup2 clears close-on-exec).
    int first_closed = 3;
    if (options.keep_open_fd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, options.keep_open_fd, 3);
        first_closed = 4;
    }
    posix_spawn_file_actions_addclosefrom_np(&actions, first_closed);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (options.own_process_group) {
        flags |= POSIX_SPAWN_SETPGROUP;
        posix_spawnattr_setpgroup(&attr, 0);
    }
    posix_spawnattr_setflags(&attr, flags);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    posix_spawnattr_setsigmask(&attr, &none);
    // Ignored signals (Ctrl-C in the interactive flow) would be inherited otherwise.
    posix_spawnattr_setsigdefault(&attr, &all);

    std::vector<std::string> args = options.argv;
    std::vector<char*> argv = pointers(args);
    std::vector<std::string> env = child_environment(options.environment);
    std::vector<char*> envp = pointers(env);
    pid_t pid = -1;
    const int rc = options.search_path
                       ? ::posix_spawnp(&pid, args[0].c_str(), &actions, &attr, argv.data(), envp.data())
                       : ::posix_spawn(&pid, args[0].c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        result.start_error = rc;
        return child;
    }
    child.pid_ = pid;
    result.started = true;
    if (options.exit_notice == ExitNotice::Auto)
        child.pidfd_ = open_pidfd(pid);
    child.out_fd_ = out_read.release();
    child.err_fd_ = err_read.release();
    return child;
}

ChildResult ChildProcess::wait()
{
    if (!started())
        return std::move(result_);
    ChildResult& r = result_;
    const pid_t pid = std::exchange(pid_, -1);
    // Left by an exception (no memory for the buffer, a sink that throws): the
    // child is not left running unwatched with the run's lock and pipes.
    ScopeExit abandon([&] {
        if (r.ended)
            return;
        if (options_.own_process_group)
            ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
        const auto until = Clock::now() + kReapAfterKill;
        for (int status = 0;; ::usleep(10000)) {
            const pid_t w = ::waitpid(pid, &status, WNOHANG);
            if (w == pid || (w < 0 && errno != EINTR))
                break;
            if (Clock::now() >= until) {
                g_child_left_behind = true;
                break;
            }
        }
    });

    std::optional<WakePipe> wake;
    if (pidfd_ < 0)
        wake.emplace();

    const auto wait_start = Clock::now();
    std::optional<Clock::time_point> deadline;
    if (options_.time_limit)
        deadline = wait_start + *options_.time_limit;
    Clock::time_point stop_reading{};    // set once the child ended
    Clock::time_point give_up_reaping{}; // set once SIGKILL was sent
    std::string buffer(kReadChunk, '\0');

    auto check_ended = [&] {
        if (!r.ended && reap(pid, WNOHANG, &r.wait_status) && (r.ended = true))
            stop_reading = Clock::now() + options_.drain_grace;
    };
    // A child that ended before the wait began counts as ended.
    check_ended();

    auto read_from = [&](int& fd, std::string& into, uint64_t& count, OutputSink* sink) {
        for (int round = 0; round < 16; ++round) {
            const ssize_t n = ::read(fd, buffer.data(), buffer.size());
            if (n > 0) {
                const std::string_view chunk(buffer.data(), static_cast<size_t>(n));
                count += static_cast<uint64_t>(n);
                if (sink)
                    sink->write(chunk);
                else
                    into.append(chunk);
                if (static_cast<size_t>(n) < buffer.size())
                    return;
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno == EAGAIN)
                return;
            ::close(std::exchange(fd, -1)); // end of stream or error
            return;
        }
    };

    for (;;) {
        if (r.ended && out_fd_ < 0 && err_fd_ < 0)
            break;
        const auto now = Clock::now();
        if (!r.ended && deadline && now >= *deadline && !r.timed_out) {
            check_ended();
            if (!r.ended) {
                // The whole group: a plugin's helpers must not go on after the
                // run has given up on it (and deleted their working folder).
                if (options_.own_process_group)
                    ::kill(-pid, SIGKILL);
                ::kill(pid, SIGKILL);
                kill_pipe_holders({out_fd_, err_fd_});
                r.timed_out = true;
                give_up_reaping = now + kReapAfterKill;
            }
            continue;
        }
        if (!r.ended && r.timed_out && now >= give_up_reaping) {
            // Stuck in the kernel: report the kill and leave the zombie-to-be behind.
            g_child_left_behind = true;
            r.ended = true;
            r.wait_status = SIGKILL;
            break;
        }
        if (r.ended && now >= stop_reading) {
            r.output_cut = true;
            break;
        }

        pollfd fds[3];
        nfds_t n = 0;
        int out_at = -1, err_at = -1, exit_at = -1;
        if (out_fd_ >= 0)
            fds[out_at = static_cast<int>(n++)] = {out_fd_, POLLIN, 0};
        if (err_fd_ >= 0)
            fds[err_at = static_cast<int>(n++)] = {err_fd_, POLLIN, 0};
        if (!r.ended) {
            const int fd = pidfd_ >= 0 ? pidfd_ : (wake && wake->valid() ? wake->fd() : -1);
            if (fd >= 0)
                fds[exit_at = static_cast<int>(n++)] = {fd, POLLIN, 0};
        }
        int timeout = -1;
        if (r.ended)
            timeout = remaining_ms(stop_reading);
        else if (r.timed_out)
            timeout = remaining_ms(give_up_reaping);
        else if (deadline)
            timeout = remaining_ms(*deadline);
        if (exit_at < 0 && !r.ended && timeout < 0)
            timeout = 100; // no notice available at all: look again now and then
        else if (pidfd_ < 0 && !r.ended && (timeout < 0 || timeout > 1000))
            timeout = 1000; // a signal's notice can still go astray: never wait on it alone
        const int ready = ::poll(fds, n, timeout);
        if (ready < 0 && errno != EINTR)
            ::usleep(10000); // no memory for the poll: look again; the deadline still holds
        if (ready <= 0)
            continue;
        if (out_at >= 0 && fds[out_at].revents)
            read_from(out_fd_, r.out, r.out_bytes, options_.out.sink);
        if (err_at >= 0 && fds[err_at].revents)
            read_from(err_fd_, r.err, r.err_bytes, options_.err.sink);
        if (exit_at >= 0 && fds[exit_at].revents) {
            if (pidfd_ < 0 && wake)
                wake->drain();
            check_ended();
        }
    }
    close_fds();
    // What the kill reached is gone before the caller cleans up after it.
    if (r.timed_out && options_.own_process_group) {
        const auto until = Clock::now() + kReapAfterKill;
        while (group_has_live_member(pid) && Clock::now() < until) {
            ::kill(-pid, SIGKILL);
            ::usleep(10000);
        }
    }
    return std::move(r);
}

ChildResult run_child(const ChildOptions& options)
{
    return start_child(options).wait();
}

} // namespace util
