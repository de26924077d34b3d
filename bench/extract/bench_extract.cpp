// extract_bench PACKAGE DEST [THREADS]: the package's archive extracted into
// the new folder DEST by the same code as --extract, without the program's
// start-up (log folders, lock, package description, controller queries).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "qr_selfextractable/model/extract/extract_archive.h"

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: extract_bench PACKAGE DEST [THREADS]\n");
        return 2;
    }
    const int fd = ::open(argv[1], O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::mkdir(argv[2], 01755) != 0) {
        std::perror(fd < 0 ? argv[1] : argv[2]);
        return 1;
    }
    ExtractOptions options;
    if (argc > 3)
        options.threads = static_cast<unsigned>(std::atoi(argv[3]));
    std::vector<std::string> notes;
    const ExtractResult r = extract_archive(fd, argv[2], &notes, options);
    for (const auto& n : notes)
        std::fprintf(stderr, "%s\n", n.c_str());
    if (r != ExtractResult::Success) {
        std::fprintf(stderr, "%s\n", extract_result_text(r));
        return 1;
    }
    return 0;
}
