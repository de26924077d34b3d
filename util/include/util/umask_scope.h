#pragma once
// Sets the process umask for the lifetime of the object, then restores it.
#include <sys/stat.h>

namespace util
{

class UmaskScope
{
  public:
    explicit UmaskScope(mode_t mask) : saved_(::umask(mask)) {}
    UmaskScope(const UmaskScope&) = delete;
    UmaskScope& operator=(const UmaskScope&) = delete;
    ~UmaskScope() { ::umask(saved_); }

  private:
    mode_t saved_;
};

} // namespace util
