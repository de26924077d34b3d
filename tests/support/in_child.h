#pragma once
// Runs a test body in a forked child, for process-wide state (diagnostic logs,
// current rule) that a test must not leave behind.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

namespace testsupport
{

// Returns the child's exit status (the body's return value), 128 + signal when
// it was killed, -1 when it could not be started or waited for.
template <typename F> int in_child(F body)
{
    pid_t pid = ::fork();
    if (pid == 0)
        std::_Exit(body());
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace testsupport
