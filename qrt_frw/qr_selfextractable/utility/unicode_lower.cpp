/*
 * Lower-cases code points from the built-in tables. ASCII is handled by arithmetic. Other code
 * points go through a binary search over runs of evenly spaced mappings. The full mapping first
 * scans the multi-code-point table and falls back to the simple mapping for anything it lacks.
 */
#include "qr_selfextractable/utility/unicode_lower.h"

#include <algorithm>
#include <iterator>

#include "qr_selfextractable/utility/unicode_lower_table.h"

char32_t unicode_lower(char32_t c)
{
    if (c < 0x80)
        return (c >= 'A' && c <= 'Z') ? c + 32 : c;
    // The last run that starts at or before c.
    const auto* end = std::end(kUnicodeLowerRuns);
    // The comparator asks whether c lies before a run's start, so upper_bound gives the first run
    // starting after c. This needs the runs sorted by first.
    const auto* it = std::upper_bound(std::begin(kUnicodeLowerRuns), end, c,
                                      [](char32_t v, const UnicodeLowerRun& run) { return v < run.first; });
    if (it == std::begin(kUnicodeLowerRuns))
        return c;
    const UnicodeLowerRun& run = *(it - 1);
    // A run maps every step-th code point from first to last. A run with first 0x100 and step 2
    // maps 0x102 but leaves 0x101 unchanged.
    if (c > run.last || (c - run.first) % run.step != 0)
        return c;
    // delta may be negative, so the sum is taken in int32_t.
    return static_cast<char32_t>(static_cast<int32_t>(c) + run.delta);
}

FullLower unicode_full_lower(char32_t c)
{
    for (const UnicodeFullLower& full : kUnicodeFullLower) {
        if (full.code_point == c) {
            FullLower out{{full.lower[0], full.lower[1], full.lower[2]}, 0};
            // count stops at the first zero entry, so it is 1 to 3.
            while (out.count < std::size(full.lower) && full.lower[out.count] != 0)
                ++out.count;
            return out;
        }
    }
    return {{unicode_lower(c)}, 1};
}
