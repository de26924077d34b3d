#pragma once
// Starts one plugin command in the working folder under a time limit.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/child_process.h"

// Outcome codes, also stored as a command context's ret_code.
inline constexpr uint32_t EXEC_COMPLETED = 30;     // ended by itself within the limit
inline constexpr uint32_t EXEC_TIMED_OUT = 31;     // the limit expired; killed
inline constexpr uint32_t EXEC_LAUNCH_FAILED = 35; // could not be started
inline constexpr uint32_t RUN_FAILED = 1;          // inventory only: result missing or reporting failure

// How much of a child's output a run keeps without a sink (standard output)
// and always (standard error); the rest is counted only.
inline constexpr size_t kStdoutKept = size_t{4} << 20;
inline constexpr size_t kStderrKept = size_t{64} << 10;

struct ExecOutcome {
    // `stdout` and `stderr` are macros of the C library, hence the underscores.
    std::string stdout_; // its first kStdoutKept bytes; empty when the child did not start or a sink took the bytes
    std::string stderr_; // its first kStderrKept bytes
    std::optional<int> exit_status; // waitpid status; nullopt when no child ran
    uint32_t code = EXEC_LAUNCH_FAILED;
    uint64_t stdout_bytes = 0; // everything the child wrote to standard output
    uint64_t stderr_bytes = 0; // and to standard error
    uint64_t time_limit_seconds = 0;
    int start_error = 0; // errno of a failed start (EXEC_LAUNCH_FAILED)
};

// The command's words: split at runs of whitespace, no quoting.
std::vector<std::string> split_command(std::string_view command);

// Runs "./" + first word with the other words as arguments, in the logger's
// temp_folder_path (the current directory when that is empty), with
// LD_LIBRARY_PATH "." and standard input inherited. A command without words
// reports EXEC_LAUNCH_FAILED without starting anything.
ExecOutcome exec_command(std::string command, uint64_t timeout_seconds);

// The same, with standard output handed to sink as it arrives (never held in
// memory here); stdout_ stays empty.
ExecOutcome exec_command_to(std::string_view command, uint64_t timeout_seconds, util::OutputSink* sink);

// "exit status: 0", "signal: 9 (SIGKILL)"; "not started" when no child ran.
std::string exit_status_text(const std::optional<int>& exit_status);
