// SVMInventory bytes through the inventory reader.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "qr_context_evaluator/inventory/inventory_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string err;
    // Refused inputs are expected: the error text and the document are both dropped, so only a
    // crash or sanitizer report fails.
    auto doc = parse_inventory_document(std::string_view(reinterpret_cast<const char*>(data), size), &err);
    (void)doc;
    return 0;
}
