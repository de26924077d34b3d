// SVMExecution bytes (UTF-8 or UTF-16) through the execution document reader.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "qr_context_evaluator/update/execution_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ExecutionDocument doc = parse_execution_document(std::string_view(reinterpret_cast<const char*>(data), size));
    (void)doc;
    return 0;
}
