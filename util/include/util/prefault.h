#pragma once
// Makes a freshly allocated large block resident in one step.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

namespace util
{

// Asks the kernel to back [p, p + bytes) with huge pages where it can and to
// populate it now. Without this, each 4 KiB page of a multi-megabyte record
// list or document buffer costs a page fault on first write, which dominates
// the time of reading a large document. Advice only: blocks under a megabyte
// and kernels without MADV_POPULATE_WRITE (before 5.14) are left as they are.
inline void prefault_for_writing(void* p, size_t bytes)
{
    constexpr size_t kWorthIt = size_t{1} << 20;
    if (p == nullptr || bytes < kWorthIt)
        return;
    const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(p) + page - 1) & ~(page - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(p) + bytes) & ~(page - 1);
    if (end <= begin)
        return;
    void* start = reinterpret_cast<void*>(begin);
#ifdef MADV_HUGEPAGE
    ::madvise(start, end - begin, MADV_HUGEPAGE);
#endif
#ifdef MADV_POPULATE_WRITE
    ::madvise(start, end - begin, MADV_POPULATE_WRITE);
#endif
}

} // namespace util
