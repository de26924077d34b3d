#include "qr_common_utility/termination.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace
{

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

std::mutex g_mutex;
std::condition_variable g_idle; // busy count dropped to 0
int g_busy = 0;
std::function<void(int)> g_action;
std::atomic<int> g_requested{0};
std::atomic<bool> g_exit_claimed{false};
std::atomic<bool> g_taken_over{false}; // the run ends itself after a request (termination_take_over)
int g_pipe[2] = {-1, -1};
bool g_watching = false; // the watcher thread runs
thread_local int t_depth = 0;

void on_signal(int signal)
{
    const int saved = errno;
    const char byte = static_cast<char>(signal);
    // Nothing else is safe here: the watcher does the rest.
    if (::write(g_pipe[1], &byte, 1) < 0) {
    }
    errno = saved;
}

void watch()
{
    for (;;) {
        char byte = 0;
        const ssize_t n = ::read(g_pipe[0], &byte, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        int expected = 0;
        if (!g_requested.compare_exchange_strong(expected, static_cast<unsigned char>(byte)))
            continue; // already terminating
        std::function<void(int)> action;
        {
            std::unique_lock<std::mutex> lock(g_mutex);
            g_idle.wait(lock, [] { return g_busy == 0; });
            action = g_action;
        }
        if (g_exit_claimed.exchange(true) || !action)
            continue; // the normal exit sequence is already running
        action(g_requested.load());
    }
}

} // namespace

bool termination_install(std::function<void(int signal)> exit_action)
{
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_action = std::move(exit_action);
        if (g_watching)
            return true;
        if (g_pipe[0] < 0) {
            if (::pipe2(g_pipe, O_CLOEXEC) != 0)
                return false;
            // A full pipe must never block the handler.
            ::fcntl(g_pipe[1], F_SETFL, ::fcntl(g_pipe[1], F_GETFL) | O_NONBLOCK);
        }
        try {
            std::thread(watch).detach();
        } catch (const std::system_error&) {
            return false;
        }
        g_watching = true;
    }
    struct sigaction sa {
    };
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    // Interrupted system calls resume: the watcher, not EINTR, ends the run.
    sa.sa_flags = SA_RESTART;
    for (int s : kSignals)
        ::sigaction(s, &sa, nullptr);
    return true;
}

int termination_requested()
{
    return g_requested.load();
}

bool termination_claim_exit()
{
    return !g_exit_claimed.exchange(true) || g_taken_over.load();
}

bool termination_take_over()
{
    if (termination_requested() == 0)
        return false;
    if (g_taken_over.load())
        return true;
    // The watcher waits for the busy sections to end; before then the exit is still free.
    if (g_exit_claimed.exchange(true))
        return false;
    g_taken_over = true;
    return true;
}

bool termination_taken_over()
{
    return g_taken_over.load();
}

void termination_park()
{
    for (;;)
        ::pause();
}

namespace
{

thread_local int t_held = 0; // run holds of this thread (TerminationHold)

bool must_stop()
{
    return termination_requested() != 0 && !termination_taken_over();
}

// The one place the busy count changes; the watcher waits for it to reach 0.
void change_busy(int by)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_busy += by;
    if (g_busy == 0)
        g_idle.notify_all();
}

// Gives up every busy section and hold of this thread (the watcher may go on) and parks it.
[[noreturn]] void leave_sections_and_park()
{
    change_busy(-(t_depth + t_held));
    t_depth = 0;
    t_held = 0;
    termination_park();
}

} // namespace

TerminationBusy::TerminationBusy()
{
    if (t_depth == 0 && must_stop())
        leave_sections_and_park();
    ++t_depth;
    change_busy(1);
}

TerminationBusy::~TerminationBusy()
{
    change_busy(-1);
    if (--t_depth == 0 && must_stop())
        leave_sections_and_park();
}

TerminationHold::TerminationHold()
{
    if (must_stop())
        leave_sections_and_park();
    ++t_held;
    change_busy(1);
}

TerminationHold::~TerminationHold()
{
    change_busy(-1);
    --t_held;
    if (t_depth == 0 && must_stop())
        leave_sections_and_park();
}

TerminationWindow::TerminationWindow() : depth_(t_depth), held_(t_held)
{
    if (must_stop())
        leave_sections_and_park();
    change_busy(-(depth_ + held_));
    t_depth = 0;
    t_held = 0;
}

TerminationWindow::~TerminationWindow()
{
    {
        // Under the lock: a request that comes after this look waits for the sections again.
        std::lock_guard<std::mutex> lock(g_mutex);
        if (!must_stop()) {
            g_busy += depth_ + held_;
            t_depth = depth_;
            t_held = held_;
            return;
        }
    }
    termination_park();
}
