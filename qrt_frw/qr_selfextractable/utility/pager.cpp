#include "qr_selfextractable/utility/pager.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "qr_common_utility/termination.h"
#include "util/child_process.h"
#include "util/file_io.h"
#include "util/printable.h"
#include "util/unique_fd.h"

namespace
{

// The pager's short, long and "=" prompts.
constexpr const char* kLessPrompts =
    R"LESS(-PPage notes with 'less', press 'q' to continue KIT exec; .?ltlines %lt-%lb?L/%L. ?e\(END\) :?pB%pB\%..%t$-PwCtrl-c to interrupt$-P=Release Notes; .?ltlines %lt-%lb?L/%L. ?e\(END\) :?pB%pB\%..%t)LESS";

// A file without a name holding the page, read from its start; invalid when
// none can be made. A file, not a program's argument: an argument ends at the
// first NUL byte and cannot be longer than 128 KiB; not a pipe written by this
// program: less reads it only as the user pages on, and may quit before the end.
util::UniqueFd page_file(const std::string& page)
{
    util::UniqueFd fd(::memfd_create("page", MFD_CLOEXEC));
    if (!fd) {
        // Kernels before 3.17 have no memfd_create.
        const char* tmpdir = std::getenv("TMPDIR");
        fd.reset(::open(tmpdir && *tmpdir ? tmpdir : "/tmp", O_RDWR | O_TMPFILE | O_CLOEXEC, 0600));
    }
    if (!fd || !util::write_all(fd.get(), page) || ::lseek(fd.get(), 0, SEEK_SET) != 0)
        return util::UniqueFd();
    return fd;
}

// The pager while it shows a text, for end_pager on the termination watcher.
std::atomic<pid_t> g_pager{-1};

} // namespace

void end_pager()
{
    const pid_t pager = g_pager.exchange(-1);
    if (pager <= 0 || ::kill(pager, SIGTERM) != 0)
        return;
    // The waiting run reaps it; until then it still exists.
    for (int i = 0; i < 100 && ::kill(pager, 0) == 0; ++i)
        ::usleep(10000);
}

void show_in_pager(const std::string& text)
{
    // The text comes from the package: its control characters must not drive
    // the terminal, through less or without it. A line feed ends it, as
    // "echo" of the text would print it.
    const std::string page = util::printable_lines(text) + "\n";
    // Without "less" (minimal images, an empty root) the text still reaches
    // the user, without paging.
    auto print_plain = [&page] {
        std::fwrite(page.data(), 1, page.size(), stdout);
        std::fflush(stdout);
    };
    util::UniqueFd file = page_file(page);
    if (!file) {
        print_plain();
        return;
    }
    std::fflush(stdout);
    ::setenv("LESSSECURE", "1", 1);
    util::ChildOptions less;
    less.argv = {"less"};
    less.search_path = true;
    less.environment = {{"LESS", kLessPrompts}};
    less.in = util::ChildStream::to_fd(file.get());
    less.out = util::ChildStream::inherit();
    less.err = util::ChildStream::inherit();
    // less reads the keyboard: it stays in the terminal's foreground process group.
    less.own_process_group = false;
    util::ChildProcess less_child = util::start_child(less);
    if (!less_child.started()) {
        print_plain();
        return;
    }
    {
        // Reading may take as long as the reader likes: a signal meanwhile ends the run at once.
        g_pager = less_child.pid();
        TerminationWindow reading;
        less_child.wait();
        g_pager = -1;
    }
}
