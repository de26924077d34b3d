// Arbitrary bytes as a package, extracted on two threads: the paths only large
// members reach (the writer thread that overlaps decoding and writing, the
// streamed Zstandard, LZMA and XZ decoders, bzip2 through libarchive) must
// neither crash nor write outside the target. A few kilobytes of compressed
// data expand to members of several MiB, so the seeds are small; run with
//   -max_len=1048576 -jobs=1 -rss_limit_mb=4096
// so that mutations may grow the directory and the member data.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "qr_common_utility/kit_archive.h"
#include "qr_selfextractable/model/extract/extract_archive.h"
#include "temp_dir.h"
#include "util/file_io.h"
#include "util/unique_fd.h"

namespace
{

const std::string& sandbox()
{
    static const testsupport::TempDir dir;
    return dir.path();
}

// Above this much content a run would spend its time writing zeros.
constexpr uint64_t kMaxContent = 64ull << 20;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    util::UniqueFd fd(::memfd_create("package", MFD_CLOEXEC));
    if (!fd || !util::write_all(fd.get(), std::string_view(reinterpret_cast<const char*>(data), size)))
        return 0;
    std::string err;
    const auto dir = kit_read_directory(fd.get(), &err);
    if (!dir)
        return 0;
    uint64_t content = 0;
    for (const auto& e : dir->entries) {
        content += std::min<uint64_t>(e.size, kMaxContent + 1);
        if (content > kMaxContent)
            return 0;
    }
    const std::string target = sandbox() + "/target";
    std::error_code ec;
    std::filesystem::remove_all(target, ec);
    std::filesystem::create_directory(target, ec);
    ExtractOptions options;
    options.threads = 2;
    options.stop = [] { return false; };
    ExtractSummary summary;
    const auto result = extract_archive(fd.get(), target, nullptr, options, &summary);
    if (summary.as_regular_files > dir->entries.size())
        std::abort();
    for (const auto& entry : std::filesystem::directory_iterator(sandbox()))
        if (entry.path().filename() != "target")
            std::abort();
    // A successful extraction holds no file larger than the largest member.
    if (result == ExtractResult::Success) {
        uint64_t largest = 0;
        for (const auto& e : dir->entries)
            largest = std::max(largest, e.size);
        for (const auto& entry : std::filesystem::recursive_directory_iterator(target))
            if (entry.is_regular_file() && entry.file_size() > largest)
                std::abort();
    }
    return 0;
}
