// The real shell-command runner, on harmless commands only: the raw status as
// system() gives it, and at most the asked-for bytes of the output.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "pmdata_sim.h"
#include "qr_QRBaseUtils/ShellCommand.h"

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

// Within a QuietDiagnostics scope the commands' standard error and the
// library's diagnostics go to the sink; the process's own standard error is
// never redirected, so what the program says later is not lost.
TEST(ShellCommand, QuietScopeSilencesOnlyTheCommandsAndDiagnostics)
{
    qrtest::TempDir dir;
    const std::string captured = dir.file("stderr"), sink = dir.file("sink");
    std::fflush(stderr);
    const int saved = ::dup(2);
    const int fd = ::open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ::dup2(fd, 2);
    ::close(fd);

    SetShellCommandRunnerForTests(nullptr);
    FILE* quiet = std::fopen(sink.c_str(), "w");
    {
        QuietDiagnostics scope(quiet);
        ShellCommands().Run("echo command-inside >&2");
        ShellCommands().Capture("echo captured-inside >&2", 10);
        std::fputs("diagnostic-inside\n", PlatformDiagnostics());
    }
    std::fputs("program-after\n", stderr);
    ShellCommands().Run("echo command-after >&2");
    SetShellCommandRunnerForTests(&pmsim::Shell());
    std::fclose(quiet);
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);

    EXPECT_EQ(qrtest::slurp(captured), "program-after\ncommand-after\n");
    EXPECT_EQ(qrtest::slurp(sink), "diagnostic-inside\n");
}
