#pragma once
// Random bytes that never end the process: getrandom, then "/dev/urandom",
// then a mix of the clocks, the process id and an address. Only the first two
// are fit for secrets; every caller here needs unpredictable names, not keys.
#include <cstddef>
#include <cstdint>

namespace util
{

// Where random_bytes took its bytes from.
enum class RandomSource : uint8_t { Kernel, Urandom, Mixed };

// The sources tried in order; tests leave some out.
struct RandomChain {
    bool use_getrandom = true;
    const char* urandom = "/dev/urandom"; // nullptr: skip
};

// Fills buf with size random bytes; never fails, never aborts.
RandomSource random_bytes(void* buf, size_t size, const RandomChain& chain = {});

// A random 64-bit value through random_bytes.
uint64_t random_u64();

} // namespace util
