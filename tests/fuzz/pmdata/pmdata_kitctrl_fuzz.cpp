// The KITCtrl.xml token reader over any file contents.
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "KITCtrl.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    PMPermissionFlags flags;
    flags.value[kAllowBIOSUpdate] = 0;
    ApplyKITCtrlTokens(in, flags);
    for (uint8_t value : flags.value) {
        if (value > 1)
            std::abort();
    }
    return 0;
}
