#pragma once
// The one way the platform library hands commands to the system shell. The
// program runs "/bin/sh -c" as system() and popen() would, through the child-
// process runner; tests install a runner that records each command and answers
// with scripted statuses and output.
#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>

class IShellCommandRunner
{
  public:
    virtual ~IShellCommandRunner() = default;
    // Runs command through the shell; the raw status system() returns (0 success), -1 when no shell could start.
    virtual int Run(const std::string& command) = 0;
    // Runs command with its output on a read pipe; at most maxBytes of the output, or nothing when the pipe
    // could not be opened.
    virtual std::optional<std::string> Capture(const std::string& command, size_t maxBytes) = 0;
};

// The runner in force: the real one unless a test installed another.
IShellCommandRunner& ShellCommands();

// Test seam, set before the library is used; null restores the real runner.
void SetShellCommandRunnerForTests(IShellCommandRunner* runner);

// Where the platform library writes its diagnostic lines: standard error,
// unless a QuietDiagnostics scope is alive.
FILE* PlatformDiagnostics();

// For the length of one step (the identity-module collection), the library's
// diagnostics go to sink and the commands it runs get the null device as their
// standard error. The process's own standard error stays as it is, so the
// program's later messages are never lost. Scopes do not nest.
class QuietDiagnostics
{
  public:
    explicit QuietDiagnostics(FILE* sink);
    ~QuietDiagnostics();
    QuietDiagnostics(const QuietDiagnostics&) = delete;
    QuietDiagnostics& operator=(const QuietDiagnostics&) = delete;
};
