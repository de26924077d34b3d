#include "ShellCommand.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace
{

class SystemShell final : public IShellCommandRunner
{
  public:
    int Run(const std::string& command) override { return std::system(command.c_str()); }

    std::optional<std::string> Capture(const std::string& command, size_t maxBytes) override
    {
        FILE* pipe = ::popen(command.c_str(), "r");
        if (!pipe)
            return std::nullopt;
        std::string out;
        char buffer[512];
        // Read to the end so that the command never dies of a closed pipe.
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
            if (out.size() < maxBytes)
                out.append(buffer, std::min(n, maxBytes - out.size()));
        }
        ::pclose(pipe);
        return out;
    }
};

IShellCommandRunner* g_testRunner = nullptr;

} // namespace

IShellCommandRunner& ShellCommands()
{
    static SystemShell* real = new SystemShell;
    return g_testRunner ? *g_testRunner : *real;
}

void SetShellCommandRunnerForTests(IShellCommandRunner* runner)
{
    g_testRunner = runner;
}
