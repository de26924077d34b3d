// plugin_output_bench FOLDER MODE RUNS: in FOLDER (holding "data.bin" and the
// plugin script "flood", which cats it), runs one mode RUNS times and prints
// the median wall time and the process's peak resident set.
//   cat:    "cat data.bin" with its standard output on "out.bin" (the floor)
//   plugin: "flood" launched as the update run launches a redirected command:
//           its output comes through the pipe and is written, decoded, into
//           "update.xml" while it arrives
//   catpipe: "./flood | cat > catpipe.bin": cat of the same output into a file
//           the way the run must take it, from a pipe
//   pipe:   the floor of any run that reads the output through a pipe: a bare
//           fork/exec of "flood" and a read/write loop into "pipe.bin", no
//           decoding, no poll, no limits
//   parse:  read_execution_document on "update.xml", as the update run does
//           after the plugin ended (run it after plugin)
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "qr_action_invoker/qr_cmd_execute/exec_command.h"
#include "qr_action_invoker/qr_cmd_execute/run_output.h"
#include "qr_context_evaluator/update/execution_reader.h"
#include "util/child_process.h"
#include "util/unique_fd.h"

namespace
{

// Before each run the last run's output file is gone and on disk, and where we may
// the page cache is dropped and the plugin's data read back into it: otherwise
// the pages freed by replacing the last 200 MB output are reclaimed during the
// next run, whichever mode it is, and the figures vary twofold.
void settle(const char* output)
{
    ::unlink(output);
    ::sync();
    util::UniqueFd drop(::open("/proc/sys/vm/drop_caches", O_WRONLY | O_CLOEXEC));
    if (!drop || ::write(drop.get(), "1", 1) != 1)
        return;
    util::UniqueFd data(::open("data.bin", O_RDONLY | O_CLOEXEC));
    std::vector<char> buffer(1 << 20);
    while (data && ::read(data.get(), buffer.data(), buffer.size()) > 0) {
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4 || ::chdir(argv[1]) != 0) {
        std::fprintf(stderr, "usage: plugin_output_bench FOLDER cat|catpipe|pipe|plugin|parse RUNS\n");
        return 2;
    }
    const std::string mode = argv[2];
    const int runs = std::max(1, std::atoi(argv[3]));
    std::vector<double> seconds;
    uint64_t bytes = 0;
    for (int i = 0; i < runs; ++i) {
        if (mode != "parse")
            settle(mode == "cat"       ? "out.bin"
                   : mode == "catpipe" ? "catpipe.bin"
                   : mode == "pipe"    ? "pipe.bin"
                                       : "update.xml");
        const auto start = std::chrono::steady_clock::now();
        if (mode == "cat") {
            util::UniqueFd out(::open("out.bin", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
            util::ChildOptions cat;
            cat.argv = {"cat", "data.bin"};
            cat.search_path = true;
            cat.out = util::ChildStream::to_fd(out.get());
            if (!util::run_child(cat).exited())
                return 1;
            struct stat st {
            };
            ::fstat(out.get(), &st);
            bytes = static_cast<uint64_t>(st.st_size);
        } else if (mode == "catpipe") {
            util::ChildOptions shell;
            shell.argv = {"/bin/sh", "-c", "./flood | cat > catpipe.bin"};
            if (!util::run_child(shell).exited())
                return 1;
            struct stat st {
            };
            ::stat("catpipe.bin", &st);
            bytes = static_cast<uint64_t>(st.st_size);
        } else if (mode == "pipe") {
            int p[2];
            if (::pipe2(p, O_CLOEXEC) != 0)
                return 1;
            ::fcntl(p[1], F_SETPIPE_SZ, 1 << 20);
            const pid_t pid = ::fork();
            if (pid < 0)
                return 1;
            if (pid == 0) {
                ::dup2(p[1], 1);
                ::execl("./flood", "flood", static_cast<char*>(nullptr));
                ::_exit(127);
            }
            ::close(p[1]);
            util::UniqueFd out(::open("pipe.bin", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
            std::vector<char> buffer(1 << 20);
            bytes = 0;
            ssize_t n;
            while ((n = ::read(p[0], buffer.data(), buffer.size())) > 0) {
                if (::write(out.get(), buffer.data(), static_cast<size_t>(n)) != n)
                    return 1;
                bytes += static_cast<uint64_t>(n);
            }
            ::close(p[0]);
            int status = 0;
            ::waitpid(pid, &status, 0);
        } else if (mode == "parse") {
            std::string err;
            const std::optional<ExecutionDocument> doc = read_execution_document("update.xml", &err);
            if (!doc)
                return 1;
            bytes = doc->devices.size() + doc->status_messages.size(); // elements read
        } else {
            RunOutput output("update.xml", 1, false);
            const ExecOutcome r = exec_command_to("flood", 600, &output);
            output.finish();
            if (r.code != EXEC_COMPLETED)
                return 1;
            bytes = output.size();
        }
        seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(seconds.begin(), seconds.end());
    struct rusage self {
    }, children{};
    ::getrusage(RUSAGE_SELF, &self);
    ::getrusage(RUSAGE_CHILDREN, &children);
    auto cpu = [](const struct rusage& ru) {
        return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
               static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    };
    // CPU seconds per run as well: on a busy machine they vary less than wall time.
    std::printf("%s bytes=%llu median_s=%.3f min_s=%.3f cpu_s_per_run=%.3f (own %.3f) peak_rss_mib=%.1f\n",
                mode.c_str(), static_cast<unsigned long long>(bytes), seconds[seconds.size() / 2], seconds.front(),
                (cpu(self) + cpu(children)) / runs, cpu(self) / runs, static_cast<double>(self.ru_maxrss) / 1024.0);
    return 0;
}
