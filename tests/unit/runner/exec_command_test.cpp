// exec_command: words, "./" program, working folder, LD_LIBRARY_PATH, codes.
#include <gtest/gtest.h>

#include "plugin_folder.h"
#include "qr_action_invoker/qr_cmd_execute/exec_command.h"

namespace
{

TEST(ExecCommandTest, WordsFolderEnvironmentAndCodes)
{
    runnertest::PluginFolder folder;
    // The script prints its word count and words, then its working folder and LD_LIBRARY_PATH,
    // then exits 7, so one run checks splitting, folder, environment and exit code.
    folder.plugin("args", "echo \"$#:$*\"; pwd; echo \"$LD_LIBRARY_PATH\"; exit 7");
    folder.plugin("sleeper", "exec sleep 30");
    ::setenv("LD_LIBRARY_PATH", "/inherited", 1);
    struct Case {
        const char* command;
        uint64_t limit;
        uint32_t code;
        std::string out;
        std::string status;
    };
    // These are the lines expected after the words: the working folder, which must be this folder,
    // then "." for LD_LIBRARY_PATH although "/inherited" was set.
    const std::string tail = "\n" + folder.path() + "\n.\n";
    // Quotes do not group words: "a b" and 'c' give three words with their quote marks kept.
    // Blank, empty and unknown commands are not started, and a limit of 0 kills the sleeper with
    // SIGKILL.
    const Case cases[] = {
        {"args", 10, EXEC_COMPLETED, "0:" + tail, "exit status: 7"},
        {"  args \t a   b\n", 10, EXEC_COMPLETED, "2:a b" + tail, "exit status: 7"},
        {"args \"a b\" 'c'", 10, EXEC_COMPLETED, "3:\"a b\" 'c'" + tail, "exit status: 7"},
        {"   \t ", 10, EXEC_LAUNCH_FAILED, "", "not started"},
        {"", 10, EXEC_LAUNCH_FAILED, "", "not started"},
        {"missing -x", 10, EXEC_LAUNCH_FAILED, "", "not started"},
        {"sleeper", 0, EXEC_TIMED_OUT, "", "signal: 9 (SIGKILL)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        const ExecOutcome r = exec_command(c.command, c.limit);
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.stdout_, c.out);
        EXPECT_EQ(exit_status_text(r.exit_status), c.status);
    }
    ::unsetenv("LD_LIBRARY_PATH");

    // The limit a run had is the one applied: a larger one given is cut to a century.
    EXPECT_EQ(exec_command("args", UINT64_MAX).time_limit_seconds, uint64_t{100} * 365 * 24 * 3600);
    // A limit within range is reported unchanged.
    EXPECT_EQ(exec_command("args", 10).time_limit_seconds, 10u);
}

} // namespace
