// The real shell-command runner, on harmless commands only: the raw status as
// system() gives it, and at most the asked-for bytes of the output.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include "ShellCommand.h"
#include "pmdata_sim.h"

TEST(ShellCommand, RealRunnerReportsStatusAndCapturesOutput)
{
    SetShellCommandRunnerForTests(nullptr);
    IShellCommandRunner& shell = ShellCommands();
    int status = shell.Run("exit 3");
    std::optional<std::string> output = shell.Capture("printf 0123456789; echo to-stderr >&2; exit 1", 4);
    std::optional<std::string> large = shell.Capture("head -c 100000 /dev/zero | tr '\\0' x", 512);
    int missing = shell.Run("/nonexistent/program 2>/dev/null");
    SetShellCommandRunnerForTests(&pmsim::Shell());

    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
    EXPECT_EQ(output, std::optional<std::string>("0123"));
    EXPECT_EQ(large, std::optional<std::string>(std::string(512, 'x')));
    ASSERT_TRUE(WIFEXITED(missing));
    EXPECT_EQ(WEXITSTATUS(missing), 127);
}
