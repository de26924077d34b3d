#include "qr_action_invoker/qr_cmd_execute/exec_command.h"

#include <algorithm>
#include <cctype>
#include <chrono>

#include "qr_logger/logger.h"

namespace
{

// Limits beyond a century are a century: the deadline must stay a valid clock value.
constexpr uint64_t kLongestLimitSeconds = uint64_t{100} * 365 * 24 * 3600;

// Keeps the beginning of a stream; the rest is only counted by the runner.
class CappedOutput : public util::OutputSink
{
  public:
    explicit CappedOutput(size_t limit) : limit_(limit) {}
    void write(std::string_view bytes) override
    {
        if (kept.size() < limit_)
            kept.append(bytes.substr(0, limit_ - kept.size()));
    }
    std::string kept;

  private:
    size_t limit_;
};

ExecOutcome run(std::string_view command, uint64_t timeout_seconds, util::OutputSink* sink)
{
    ExecOutcome outcome;
    std::vector<std::string> words = split_command(command);
    if (words.empty())
        return outcome;
    words[0] = "./" + words[0];

    util::ChildOptions options;
    options.argv = std::move(words);
    options.working_folder = logger_temp_folder_path();
    options.environment = {{"LD_LIBRARY_PATH", "."}};
    // Neither stream is ever held whole: a plugin may write without end.
    CappedOutput standard_output(kStdoutKept), error_output(kStderrKept);
    options.out = util::ChildStream::capture(sink ? sink : &standard_output);
    options.err = util::ChildStream::capture(&error_output);
    // The runner sleeps at most 2147483647 ms at a time and checks the deadline again.
    const uint64_t limit = std::min(timeout_seconds, kLongestLimitSeconds);
    options.time_limit = std::chrono::seconds(limit);
    // The plugin holds the run's lock too: a killed framework must not let another update start while it flashes.
    options.keep_open_fd = util::run_lock_fd();

    util::ChildResult r = util::run_child(options);
    if (!r.started) {
        outcome.start_error = r.start_error;
        return outcome;
    }
    outcome.stdout_ = std::move(standard_output.kept);
    outcome.stderr_ = std::move(error_output.kept);
    outcome.stdout_bytes = r.out_bytes;
    outcome.stderr_bytes = r.err_bytes;
    // The limit the run had, as the record tells it (a reader of JSON numbers keeps 2^53 at most).
    outcome.time_limit_seconds = limit;
    if (r.ended)
        outcome.exit_status = r.wait_status;
    outcome.code = r.timed_out ? EXEC_TIMED_OUT : EXEC_COMPLETED;
    return outcome;
}

} // namespace

std::vector<std::string> split_command(std::string_view command)
{
    std::vector<std::string> words;
    size_t i = 0;
    while (i < command.size()) {
        while (i < command.size() && std::isspace(static_cast<unsigned char>(command[i])))
            ++i;
        const size_t start = i;
        while (i < command.size() && !std::isspace(static_cast<unsigned char>(command[i])))
            ++i;
        if (i > start)
            words.emplace_back(command.substr(start, i - start));
    }
    return words;
}

ExecOutcome exec_command(std::string command, uint64_t timeout_seconds)
{
    return run(command, timeout_seconds, nullptr);
}

ExecOutcome exec_command_to(std::string_view command, uint64_t timeout_seconds, util::OutputSink* sink)
{
    return run(command, timeout_seconds, sink);
}

std::string exit_status_text(const std::optional<int>& exit_status)
{
    return exit_status ? util::wait_status_text(*exit_status) : "not started";
}
