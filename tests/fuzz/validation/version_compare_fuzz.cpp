// version_compare on two texts split at the first NUL byte (or the two halves
// of the input): equal texts give 0, different ones never do, and a candidate
// newer than the installed version makes the installed one older in turn.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "qr_action_invoker/dependency_check/dependency_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    size_t cut = input.find('\0');
    std::string_view a, b;
    if (cut == std::string_view::npos) {
        a = input.substr(0, size / 2);
        b = input.substr(size / 2);
    } else {
        a = input.substr(0, cut);
        b = input.substr(cut + 1);
    }
    if (version_compare(a, a) != 0 || version_compare(b, b) != 0)
        std::abort();
    const int ab = version_compare(a, b), ba = version_compare(b, a);
    if (a == b ? ab != 0 : (ab == 0 || ba == 0))
        std::abort();
    if ((ab == 1 && ba != -1) || (ba == 1 && ab != -1))
        std::abort();
    return 0;
}
