// Arbitrary bytes as an archive comment and as a key file: the parsers must
// neither crash nor accept something that does not format back to the same text.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "qr_package_signature/signify_format.h"

using namespace package_signature;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string err;
    if (auto blocks = parse_signature_blocks(text, &err)) {
        std::string again;
        for (const auto& b : *blocks)
            again += format_signature_block(b);
        if (again != text || blocks->empty() || blocks->size() > kMaxSignatureBlocks)
            std::abort(); // one text, one reading
    } else if (err.empty()) {
        std::abort();
    }
    err.clear();
    if (auto key = parse_public_key(text, &err)) {
        if (text.find('\n') == std::string_view::npos)
            std::abort();
    } else if (err.empty()) {
        std::abort();
    }
    return 0;
}
