// Arbitrary bytes as a package, every member read through the member
// decoders (stored, deflate whole and streamed, Zstandard, bzip2, LZMA, XZ):
// none may crash, hand out more than the member's recorded size, or report a
// member intact whose content differs in length from that size. Members up
// to a few MiB are decoded, so inputs of a few KiB reach the streamed paths;
// run with -max_len=262144 -jobs=1.
#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "qr_common_utility/kit_archive.h"
#include "util/file_io.h"
#include "util/unique_fd.h"

namespace
{

// Lends rooms of an odd size, so that streamed members end anywhere in one.
class Pieces : public KitOutput
{
  public:
    explicit Pieces(uint64_t limit) : limit_(limit) {}
    char* room(size_t* size) override
    {
        *size = sizeof piece_;
        return piece_;
    }
    bool commit(size_t n) override
    {
        total += n;
        if (total > limit_)
            std::abort();
        return true;
    }
    uint64_t total = 0;

  private:
    uint64_t limit_;
    char piece_[3001];
};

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
    uint64_t budget = 4ull << 20; // decoded bytes per input (streamed paths start at 1 MiB), to keep runs short
    for (const auto& e : dir->entries) {
        if (e.size > budget)
            continue;
        budget -= e.size;
        uint64_t seen = 0;
        const bool ok = kit_read_entry(
            fd.get(), *dir, e,
            [&](const char*, size_t n) {
                seen += n;
                if (seen > e.size)
                    std::abort();
                return true;
            },
            &err);
        if (ok && seen != e.size)
            std::abort();
        Pieces pieces(e.size);
        KitSpan span;
        if (kit_check_entry(fd.get(), *dir, e, &err, &span)) {
            const bool pieces_ok = kit_read_entry(fd.get(), *dir, e, pieces, &err, &span, KitCrc::Caller);
            if (pieces_ok && pieces.total != e.size)
                std::abort();
        }
    }
    return 0;
}
