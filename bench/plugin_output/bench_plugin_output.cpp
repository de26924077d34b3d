// plugin_output_bench FOLDER MODE RUNS: in FOLDER (holding "data.bin" and the
// plugin script "flood", which cats it), runs one mode RUNS times and prints
// the median wall time and the process's peak resident set.
//   cat:    "cat data.bin" with its standard output on "out.bin" (the floor)
//   plugin: "flood" through exec_command_to with the output streamed into
//           "update.xml", as the update run does for a redirected command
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
#include "util/child_process.h"
#include "util/unique_fd.h"

int main(int argc, char** argv)
{
    if (argc != 4 || ::chdir(argv[1]) != 0) {
        std::fprintf(stderr, "usage: plugin_output_bench FOLDER cat|plugin RUNS\n");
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
    struct rusage ru {
    };
    ::getrusage(RUSAGE_SELF, &ru);
    std::printf("%s bytes=%llu median_s=%.3f min_s=%.3f peak_rss_mib=%.1f\n", mode.c_str(),
                static_cast<unsigned long long>(bytes), seconds[seconds.size() / 2], seconds.front(),
                static_cast<double>(ru.ru_maxrss) / 1024.0);
    return 0;
}
