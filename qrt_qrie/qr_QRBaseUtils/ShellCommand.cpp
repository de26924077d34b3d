/*
 * Supplies the shell runner and the quiet-diagnostics switch. ShellCommands returns the runner a
 * test installed, or else one SystemShell that runs "/bin/sh -c" through util::run_child. The
 * atomic sink set by QuietDiagnostics both redirects PlatformDiagnostics and gives child commands
 * the null device as their standard error.
 */
#include "qr_QRBaseUtils/ShellCommand.h"

#include <algorithm>
#include <atomic>

#include "util/child_process.h"

namespace
{

std::atomic<FILE*> g_quietSink{nullptr};

// "/bin/sh -c command" through the program's one child-process runner, with
// what system() and popen() promise: the raw wait status, standard output read
// from a pipe.
class SystemShell final : public IShellCommandRunner
{
  public:
    int Run(const std::string& command) override
    {
        util::ChildResult result = util::run_child(Options(command, util::ChildStream::inherit()));
        // Returns -1 unless the child both started and ended; otherwise it returns the raw wait
        // status, not the exit code.
        return result.started && result.ended ? result.wait_status : -1;
    }

    std::optional<std::string> Capture(const std::string& command, size_t maxBytes) override
    {
        util::ChildResult result = util::run_child(Options(command, util::ChildStream::capture()));
        if (!result.started)
            return std::nullopt;
        // The output is cut to maxBytes only after the child has finished.
        result.out.resize(std::min(result.out.size(), maxBytes));
        return result.out;
    }

  private:
    static util::ChildOptions Options(const std::string& command, util::ChildStream out)
    {
        util::ChildOptions options;
        options.argv = {"/bin/sh", "-c", command};
        options.out = out;
        options.err = g_quietSink.load() ? util::ChildStream::null() : util::ChildStream::inherit();
        return options;
    }
};

IShellCommandRunner* g_testRunner = nullptr;

} // namespace

IShellCommandRunner& ShellCommands()
{
    // Created once and never deleted, so it stays usable during static destruction.
    static SystemShell* real = new SystemShell;
    return g_testRunner ? *g_testRunner : *real;
}

void SetShellCommandRunnerForTests(IShellCommandRunner* runner)
{
    g_testRunner = runner;
}

FILE* PlatformDiagnostics()
{
    FILE* sink = g_quietSink.load();
    return sink ? sink : stderr;
}

QuietDiagnostics::QuietDiagnostics(FILE* sink)
{
    g_quietSink = sink;
}

QuietDiagnostics::~QuietDiagnostics()
{
    // exchange clears the sink, so PlatformDiagnostics falls back to stderr, and the lines already
    // written are flushed before the scope ends. A null sink passed to the constructor leaves
    // everything on stderr.
    if (FILE* sink = g_quietSink.exchange(nullptr))
        std::fflush(sink);
}
