// Arbitrary bytes as a package: the directory parser, the member-name checks,
// the bounded member reader and a whole extraction must neither crash nor
// hand out more than a member's recorded size nor write outside the target.
// The extraction runs on one thread and only for inputs up to 64 KiB;
// archive_extract_mt_fuzz covers two threads and large members.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "qr_common_utility/kit_archive.h"
#include "qr_selfextractable/model/extract/extract_archive.h"
#include "qr_selfextractable/model/extract/member_path.h"
#include "temp_dir.h"
#include "util/file_io.h"
#include "util/unique_fd.h"

namespace
{

// A private folder holding only the target; anything else in it escaped.
const std::string& sandbox()
{
    static const testsupport::TempDir dir;
    return dir.path();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    util::UniqueFd fd(::memfd_create("package", MFD_CLOEXEC));
    if (!fd || !util::write_all(fd.get(), std::string_view(reinterpret_cast<const char*>(data), size)))
        return 0;
    std::string err;
    (void)kit_list_members(fd.get(), &err);
    (void)kit_total_size(fd.get(), &err);
    auto dir = kit_read_directory(fd.get(), &err);
    if (!dir)
        return 0;
    for (const auto& e : dir->entries) {
        for (const bool backslashes : {false, true}) {
            const auto path = safe_member_path(e.name, backslashes);
            if (!path)
                continue;
            // A judged path is relative and made of plain components only.
            if (!path->empty() && path->front() == '/')
                std::abort();
            for (size_t start = 0; !path->empty() && start <= path->size();) {
                size_t end = path->find('/', start);
                if (end == std::string::npos)
                    end = path->size();
                const std::string part = path->substr(start, end - start);
                if (part.empty() || part == "." || part == ".." || part.find('\0') != std::string::npos ||
                    part.find('\\') != std::string::npos)
                    std::abort();
                start = end + 1;
            }
        }
        uint64_t seen = 0;
        (void)kit_read_entry(
            fd.get(), *dir, e,
            [&](const char*, size_t n) {
                seen += n;
                if (seen > e.size)
                    std::abort();
                return seen < (64u << 20); // keep each run short
            },
            &err);
    }
    if (size > (64u << 10))
        return 0;
    const std::string target = sandbox() + "/target";
    std::error_code ec;
    std::filesystem::remove_all(target, ec);
    std::filesystem::create_directory(target, ec);
    ExtractOptions options;
    options.threads = 1;
    (void)extract_archive(fd.get(), target, nullptr, options);
    for (const auto& entry : std::filesystem::directory_iterator(sandbox()))
        if (entry.path().filename() != "target")
            std::abort();
    return 0;
}
