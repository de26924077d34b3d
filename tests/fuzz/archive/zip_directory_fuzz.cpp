// Arbitrary bytes as an archive file: the central-directory parser must
// neither crash nor hand out a member that lies outside the archive data.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "qr_common_utility/zip_directory.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view file(reinterpret_cast<const char*>(data), size);
    std::string err;
    const auto dir = parse_zip_directory(file, &err);
    if (!dir) {
        if (err.empty())
            std::abort(); // every refusal names its reason
        return 0;
    }
    if (dir->data_end > size)
        std::abort();
    for (const auto& e : dir->entries) {
        if (e.header_offset > dir->data_end)
            std::abort();
    }
    return 0;
}
