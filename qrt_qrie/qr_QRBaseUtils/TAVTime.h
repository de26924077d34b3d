#pragma once
// A time stamp that formats itself for log lines (local time).
#include <ctime>

#include "qr_QRBaseUtils/TAVString.h"

class TAVTime
{
  public:
    // Callers pass the current time.
    explicit TAVTime(std::time_t seconds) : seconds_(seconds) {}
    virtual ~TAVTime() = default;

    // numeric: month/day/year without leading zeros ("5/1/2024"); else "%A, %B %d, %G".
    TAVString FormatDate(bool numeric) const;
    // "%I:%M%p", for example "01:02PM".
    TAVString FormatTime() const;

    std::time_t Seconds() const { return seconds_; }

  private:
    std::time_t seconds_;
};
