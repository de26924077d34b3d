// smbios_inv.xml bytes through the SMBIOS document reader.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "qr_context_evaluator/inventory/smbios_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The bytes reach the reader as they arrive, with no decoding here; the result is discarded,
    // so only crashing counts as failure.
    SMBIOSInformation info = parse_smbios_inventory(std::string_view(reinterpret_cast<const char*>(data), size));
    (void)info;
    return 0;
}
