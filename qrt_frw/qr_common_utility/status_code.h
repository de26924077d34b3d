#pragma once
// Internal status returned by every flow and step; turned into the process
// exit code only by map_exit_code at exit.
#include <cstdint>

using StatusCode = uint8_t;

namespace status
{
inline constexpr StatusCode kSuccess = 0;
inline constexpr StatusCode kFailure = 1;
inline constexpr StatusCode kRebootRequired = 2;
inline constexpr StatusCode kHardDependency = 4;
inline constexpr StatusCode kNotApplicable = 5;
inline constexpr StatusCode kRebooting = 6;
inline constexpr StatusCode kSameOrOlder = 13;
inline constexpr StatusCode kRebootingSoftDependency = 14;
inline constexpr StatusCode kPowerCycle = 15;
inline constexpr StatusCode kPowerCycleSoftDependency = 16;
inline constexpr StatusCode kNotRoot = 111;
inline constexpr StatusCode kTempFolderFailed = 114;
inline constexpr StatusCode kValidCommandOptions = 134; // VALD_CMD_OPTION, never an exit code
inline constexpr StatusCode kInvalidCommandLine = 142;
inline constexpr StatusCode kHostUpdatesDisabled = 173;
inline constexpr StatusCode kAnotherInstance = 176;
inline constexpr StatusCode kLockdown = 185;
} // namespace status
