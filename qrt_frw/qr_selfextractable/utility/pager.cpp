#include "qr_selfextractable/utility/pager.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "qr_common_utility/termination.h"
#include "util/child_process.h"
#include "util/unique_fd.h"

namespace
{

// The pager's short, long and "=" prompts.
constexpr const char* kLessPrompts =
    R"LESS(-PPage notes with 'less', press 'q' to continue KIT exec; .?ltlines %lt-%lb?L/%L. ?e\(END\) :?pB%pB\%..%t$-PwCtrl-c to interrupt$-P=Release Notes; .?ltlines %lt-%lb?L/%L. ?e\(END\) :?pB%pB\%..%t)LESS";

} // namespace

void show_in_pager(const std::string& text)
{
    // Without "echo" or "less" (minimal images, an empty root) the text still
    // reaches the user: as "echo" would have printed it, without paging.
    auto print_plain = [&text] {
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    };
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        print_plain();
        return;
    }
    util::UniqueFd read_end(fds[0]), write_end(fds[1]);
    std::fflush(stdout);
    // Both stay in the terminal's foreground process group: less reads the keyboard.
    util::ChildOptions echo;
    echo.argv = {"echo", text};
    echo.search_path = true;
    echo.out = util::ChildStream::to_fd(write_end.get());
    echo.err = util::ChildStream::inherit();
    echo.own_process_group = false;
    util::ChildProcess echo_child = util::start_child(echo);
    write_end.reset();
    if (!echo_child.started()) {
        print_plain();
        return;
    }

    ::setenv("LESSSECURE", "1", 1);
    util::ChildOptions less;
    less.argv = {"less"};
    less.search_path = true;
    less.environment = {{"LESS", kLessPrompts}};
    less.in = util::ChildStream::to_fd(read_end.get());
    less.out = util::ChildStream::inherit();
    less.err = util::ChildStream::inherit();
    less.own_process_group = false;
    util::ChildProcess less_child = util::start_child(less);
    read_end.reset();
    if (!less_child.started()) {
        // echo ends on the closed pipe; its output is lost, so print ours.
        echo_child.wait();
        print_plain();
        return;
    }

    {
        // Reading may take as long as the reader likes: a signal meanwhile ends the run at once.
        TerminationWindow reading;
        less_child.wait();
        echo_child.wait();
    }
}
