#include "mkpackage/signal_cleanup.h"

#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace
{

// A build with --sign holds two temporary files at once: its own and the
// signed copy's.
constexpr int kSlots = 2;
char g_paths[kSlots][PATH_MAX];
volatile sig_atomic_t g_used[kSlots];
termios g_terminal;
volatile sig_atomic_t g_terminal_fd = -1;
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Only async-signal-safe calls. SA_RESETHAND has put the default action back,
// and the signal, blocked while this runs, ends the program on return.
void on_signal(int sig)
{
    const int saved_errno = errno;
    for (int i = 0; i < kSlots; ++i)
        if (g_used[i])
            ::unlink(g_paths[i]);
    if (g_terminal_fd >= 0)
        ::tcsetattr(g_terminal_fd, TCSAFLUSH, &g_terminal);
    ::raise(sig);
    errno = saved_errno;
}

void install_once()
{
    static const bool installed = [] {
        struct sigaction sa {
        };
        sa.sa_handler = on_signal;
        sa.sa_flags = SA_RESETHAND;
        sigemptyset(&sa.sa_mask);
        for (int s : kSignals) {
            struct sigaction old {
            };
            // A signal ignored when mkpackage started (nohup) stays ignored.
            if (::sigaction(s, nullptr, &old) == 0 && old.sa_handler != SIG_IGN)
                ::sigaction(s, &sa, nullptr);
        }
        return true;
    }();
    (void)installed;
}

// The terminating signals held back while a slot changes, so that the
// handler never sees half a name, nor a file created and not yet recorded.
class SignalsBlocked
{
  public:
    SignalsBlocked()
    {
        sigset_t set;
        sigemptyset(&set);
        for (int s : kSignals)
            sigaddset(&set, s);
        ::sigprocmask(SIG_BLOCK, &set, &old_);
    }
    ~SignalsBlocked() { ::sigprocmask(SIG_SETMASK, &old_, nullptr); }

  private:
    sigset_t old_;
};

} // namespace

TemporaryFile::TemporaryFile(std::string* name_template)
{
    install_once();
    SignalsBlocked blocked;
    fd_.reset(::mkstemp(name_template->data()));
    if (!fd_ || name_template->size() >= PATH_MAX)
        return;
    for (int i = 0; i < kSlots; ++i) {
        if (!g_used[i]) {
            std::memcpy(g_paths[i], name_template->c_str(), name_template->size() + 1);
            g_used[i] = 1;
            slot_ = i;
            return;
        }
    }
}

TemporaryFile::~TemporaryFile()
{
    if (slot_ >= 0)
        g_used[slot_] = 0;
}

TerminalRestoredOnSignal::TerminalRestoredOnSignal(int fd, const termios& saved)
{
    install_once();
    SignalsBlocked blocked;
    g_terminal = saved;
    g_terminal_fd = fd;
}

TerminalRestoredOnSignal::~TerminalRestoredOnSignal()
{
    g_terminal_fd = -1;
}
