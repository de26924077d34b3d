#pragma once
// What a program that runs as root does first, before it opens anything.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace util
{

// A closed standard descriptor would go to the next file the program opens:
// a question would read its answer from that file, a message would be written
// into it. Each closed one gets /dev/null, or (where there is none) an empty
// pipe: input that ends at once, output that goes nowhere.
//
// A reader of the output that went away (a closed pipe, a dropped connection)
// must not end the run by SIGPIPE, past its exit sequence: writes fail with
// EPIPE instead. Children start with every signal at its default.
inline void prepare_standard_streams()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // The lowest free number: fd itself, as every lower one is open.
        const int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
            if (null != fd) {
                ::dup2(null, fd);
                ::close(null);
            }
            continue;
        }
        int ends[2];
        if (::pipe(ends) != 0)
            continue;
        // ends[0] is fd. Input keeps the read end; output takes the write end's place there.
        if (fd != 0)
            ::dup2(ends[1], fd);
        ::close(ends[1]);
    }
    struct sigaction ignore {
    };
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, nullptr);
}

} // namespace util
