/*
 * Formats the stored time as local time. localtime_r fills a caller-owned tm instead of shared
 * static storage, and a failed conversion gives an empty string.
 */
#include "qr_QRBaseUtils/TAVTime.h"

#include <string>

namespace
{

bool local_time(std::time_t t, std::tm& out)
{
    return ::localtime_r(&t, &out) != nullptr;
}

TAVString format(std::time_t t, const char* pattern)
{
    std::tm tm{};
    if (!local_time(t, tm))
        return {};
    char buf[128];
    // strftime returns 0 when the result does not fit in 128 bytes, which also gives an empty
    // string.
    size_t n = std::strftime(buf, sizeof buf, pattern, &tm);
    return TAVString(std::string(buf, n));
}

} // namespace

TAVString TAVTime::FormatDate(bool numeric) const
{
    if (!numeric)
        return format(seconds_, "%A, %B %d, %G");
    std::tm tm{};
    if (!local_time(seconds_, tm))
        return {};
    // tm_mon counts from 0 and tm_year from 1900. For example, tm_mon 4, tm_mday 1 and tm_year 124
    // give "5/1/2024".
    return TAVString(std::to_string(tm.tm_mon + 1) + "/" + std::to_string(tm.tm_mday) + "/" +
                     std::to_string(tm.tm_year + 1900));
}

TAVString TAVTime::FormatTime() const
{
    return format(seconds_, "%I:%M%p");
}
