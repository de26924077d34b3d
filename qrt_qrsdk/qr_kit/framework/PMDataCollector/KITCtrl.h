#pragma once
// The identity module's control file KITCtrl.xml, read as whitespace-separated
// tokens: each known tag with YES or NO, written without blanks inside and in
// any letter case, sets or clears one update-permission flag.
#include <cstdint>
#include <istream>
#include <string>

// Flag indexes and the bit each one stands for in the result of CollectPMData.
enum PMPermission : int { kAllowUpdates = 0, kAllowBIOSUpdate, kAllowHalvarUpdate, kAllowRZUpdate, kPMPermissionCount };

struct PMPermissionFlags {
    uint8_t value[kPMPermissionCount] = {1, 1, 1, 1};
    // bit 0 + 2 x bit 1 + 4 x bit 2 + 8 x bit 3.
    uint32_t Bits() const;
};

// Applies the first 101 tokens of in (a token ends after 1023 bytes) to flags; nothing else changes them.
void ApplyKITCtrlTokens(std::istream& in, PMPermissionFlags& flags);
// Applies the file at path; a file that does not open leaves the flags as they are.
void ApplyKITCtrlFile(const std::string& path, PMPermissionFlags& flags);
