// plugin_output_bench FOLDER MODE RUNS: in FOLDER (holding "data.bin" and the
// plugin script "flood", which cats it), runs one mode RUNS times and prints
// the median wall time and the process's peak resident set.
//   cat:    "cat data.bin" with its standard output on "out.bin" (the floor)
//   plugin: "flood" launched as the update run launches a redirected command:
//           its output comes through the pipe and is written, decoded, into
//           "update.xml" while it arrives
//   parse:  read_execution_document on "update.xml", as the update run does
//           after the plugin ended (run it after plugin)
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "qr_cmd_execute/exec_command.h"
#include "qr_cmd_execute/run_output.h"
#include "update/execution_reader.h"
#include "util/child_process.h"
#include "util/unique_fd.h"

int main(int argc, char** argv)
{
    if (argc != 4 || ::chdir(argv[1]) != 0) {
        std::fprintf(stderr, "usage: plugin_output_bench FOLDER cat|plugin|parse RUNS\n");
        return 2;
    }
    const std::string mode = argv[2];
    const int runs = std::max(1, std::atoi(argv[3]));
    std::vector<double> seconds;
    uint64_t bytes = 0;
    for (int i = 0; i < runs; ++i) {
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
