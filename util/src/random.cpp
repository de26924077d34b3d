/*
 * Fills a buffer with random bytes, trying getrandom, then a device path from the chain, then a
 * clock-and-counter seed stretched by a 64-bit mixer; the returned RandomSource names the source
 * that filled it.
 */
#include "util/random.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "util/unique_fd.h"

namespace util
{

namespace
{

// Returns true only once all size bytes are written; EINTR retries, while any other error or a
// zero-length result gives false.
bool from_kernel(unsigned char* p, size_t size)
{
    while (size > 0) {
        // GRND_NONBLOCK: an early-boot pool that is not ready yet falls through
        // to the next source instead of blocking the run.
        const ssize_t n = ::getrandom(p, size, GRND_NONBLOCK);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool from_urandom(const char* path, unsigned char* p, size_t size)
{
    UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!fd)
        return false;
    while (size > 0) {
        const ssize_t n = ::read(fd.get(), p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Advances the caller's state by a fixed increment and scrambles the sum with xor-shifts and
// multiplies, so successive calls on one state give different words.
uint64_t splitmix(uint64_t& state)
{
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

void mixed(unsigned char* p, size_t size)
{
    // fetch_add hands every call a distinct value, so two calls within one clock tick still start
    // from different states.
    static std::atomic<uint64_t> counter{0};
    timespec real{}, mono{};
    ::clock_gettime(CLOCK_REALTIME, &real);
    ::clock_gettime(CLOCK_MONOTONIC, &mono);
    uint64_t state = static_cast<uint64_t>(real.tv_sec) * 1000000007ull ^ static_cast<uint64_t>(real.tv_nsec);
    state ^= (static_cast<uint64_t>(mono.tv_nsec) << 17) ^ static_cast<uint64_t>(mono.tv_sec);
    state ^= static_cast<uint64_t>(::getpid()) << 40;
    state ^= reinterpret_cast<uintptr_t>(&state); // differs per run under ASLR
    state ^= counter.fetch_add(1) * 0xD1B54A32D192ED03ull;
    while (size > 0) {
        const uint64_t v = splitmix(state);
        // The final word may be cut short: size 10 copies 8 bytes, then the first 2 bytes of the
        // next word.
        const size_t n = size < sizeof v ? size : sizeof v;
        std::memcpy(p, &v, n);
        p += n;
        size -= n;
    }
}

} // namespace

RandomSource random_bytes(void* buf, size_t size, const RandomChain& chain)
{
    auto* p = static_cast<unsigned char*>(buf);
    // Each source starts from the buffer start with the full size, so bytes left by a source that
    // failed midway are overwritten by the next one.
    if (chain.use_getrandom && from_kernel(p, size))
        return RandomSource::Kernel;
    if (chain.urandom && from_urandom(chain.urandom, p, size))
        return RandomSource::Urandom;
    mixed(p, size);
    return RandomSource::Mixed;
}

uint64_t random_u64()
{
    uint64_t v = 0;
    random_bytes(&v, sizeof v);
    return v;
}

} // namespace util
