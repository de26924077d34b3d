// PIEConfig.xml bytes through the installer configuration reader (both passes).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "qr_pieconfig_evaluator/pieconfig_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string err;
    auto config = parse_installer_configuration(std::string_view(reinterpret_cast<const char*>(data), size), &err);
    (void)config;
    return 0;
}
