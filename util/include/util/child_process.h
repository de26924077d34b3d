#pragma once
// The one way this program starts another program: posix_spawn into its own
// process group, standard output and error drained together while waiting
// against a monotonic deadline, SIGKILL when the deadline strikes: to the
// child's whole process group and to any other process that holds its output
// pipes, and the wait returns only once they are gone (5 s at most). The wait
// never hangs on a descendant that keeps a pipe open after the child ended.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace util
{

// Receives captured bytes as they arrive, instead of a string in memory.
class OutputSink
{
  public:
    virtual ~OutputSink() = default;
    virtual void write(std::string_view bytes) = 0;
};

// Where one standard stream of the child goes.
struct ChildStream {
    enum class Kind : uint8_t {
        Inherit, // the parent's stream
        Null,    // /dev/null
        Fd,      // the given descriptor (the caller keeps it)
        Capture, // a pipe read by the wait (output streams only)
    };
    Kind kind = Kind::Inherit;
    int fd = -1;                // Kind::Fd
    OutputSink* sink = nullptr; // Kind::Capture: bytes go here; nullptr keeps them in ChildResult
    static ChildStream inherit() { return {}; }
    static ChildStream null() { return {Kind::Null}; }
    static ChildStream to_fd(int fd) { return {Kind::Fd, fd}; }
    static ChildStream capture(OutputSink* sink = nullptr) { return {Kind::Capture, -1, sink}; }
};

// How the wait learns that the child ended.
enum class ExitNotice : uint8_t {
    Auto,   // a process descriptor (pidfd), or SIGCHLD where the kernel has none (before 5.3)
    SigChld // always the SIGCHLD path; tests use it to cover old kernels
};

struct ChildOptions {
    std::vector<std::string> argv; // argv[0] is the program: a path, or a name looked up in PATH with search_path
    bool search_path = false;
    std::string working_folder; // empty: the parent's current directory
    // Set in the child's environment (replacing inherited values); the rest is inherited.
    std::vector<std::pair<std::string, std::string>> environment;
    ChildStream in; // Inherit, Null or Fd
    ChildStream out = ChildStream::capture();
    ChildStream err = ChildStream::capture();
    // A process group of its own keeps a Ctrl-C typed at the terminal away from
    // the child. A program that reads the terminal itself (the pager) must stay
    // in the foreground group.
    bool own_process_group = true;
    // Measured from the start of the wait; nullopt waits without limit.
    std::optional<std::chrono::milliseconds> time_limit;
    // How long output is still read after the child ended while a descendant
    // keeps a pipe open.
    std::chrono::milliseconds drain_grace{1000};
    ExitNotice exit_notice = ExitNotice::Auto;
    // When >= 0, stays open in the child as descriptor 3 (the run's instance
    // lock, so that the lock lasts as long as any process of the run).
    int keep_open_fd = -1;
};

struct ChildResult {
    bool started = false;
    int start_error = 0;     // errno of the failed start
    bool ended = false;      // the child was reaped (by itself or after the kill)
    int wait_status = 0;     // as from waitpid, valid when ended
    bool timed_out = false;  // the deadline struck and SIGKILL was sent (to the group)
    bool output_cut = false; // reading stopped after the grace: a descendant still held a pipe
    std::string out;         // captured without a sink
    std::string err;
    uint64_t out_bytes = 0; // everything captured, with or without a sink
    uint64_t err_bytes = 0;

    bool exited() const;     // ended with an exit code
    int exit_code() const;   // valid when exited()
    bool signaled() const;   // ended by a signal
    int term_signal() const; // valid when signaled()
};

// A started child; wait() exactly once, or detach() to leave it running.
class ChildProcess
{
  public:
    ChildProcess() = default;
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess(); // an unwaited child is waited for without limit

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    // Drains the captured streams and waits as the options said.
    ChildResult wait();
    // Forgets the child without waiting (a reboot request, for example).
    void detach();

  private:
    friend ChildProcess start_child(const ChildOptions& options);
    ChildOptions options_;
    ChildResult result_;
    pid_t pid_ = -1;
    int pidfd_ = -1;
    int out_fd_ = -1;
    int err_fd_ = -1;
    void close_fds();
};

// Starts the child; on failure started() is false and wait() reports start_error.
ChildProcess start_child(const ChildOptions& options);

// start_child + wait.
ChildResult run_child(const ChildOptions& options);

// The run's instance lock while this process holds it, else -1; plugin starts
// pass it on through keep_open_fd.
void set_run_lock_fd(int fd);
int run_lock_fd();

// Whether a child this process killed could not be reaped (stuck in the
// kernel, it may still be at work, with the run's lock).
bool child_left_behind();

// The status in the platform's usual words: "exit status: 3", "signal: 9 (SIGKILL)".
std::string wait_status_text(int wait_status);

} // namespace util
