// package.xml bytes (UTF-16 or UTF-8) through the package description reader.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "qr_context_evaluator/document_reader/text_encoding.h"
#include "qr_context_evaluator/package_update_elements/package_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    PackageDescription p = parse_package_description(decode_utf16_text(bytes));
    (void)p;
    return 0;
}
