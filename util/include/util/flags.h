#pragma once
// A set of flags whose enumerators are single bits, as a C interface hands
// such a set out (an unsigned number), with the flags named.
#include <type_traits>

namespace util
{

template <typename Flag> struct Flags {
    using Bits = std::underlying_type_t<Flag>;
    Bits bits = 0;
    bool has(Flag flag) const { return (bits & static_cast<Bits>(flag)) != 0; }
};

} // namespace util
