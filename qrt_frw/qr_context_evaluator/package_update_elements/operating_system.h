/*
 * A plain value record filled attribute by attribute by set_operating_system_attribute. Ten fields
 * keep their text as written; only the flag and the mask are parsed, and both reject bad values.
 * Defaulted equality compares every field, including displays.
 */
#pragma once
// An operating-system entry of a package or inventory document.
#include <cstdint>
#include <string>
#include <vector>

#include "qr_context_evaluator/package_update_elements/display.h"

struct OperatingSystem {
    std::string osCode;
    std::string osVendor;
    std::string osArch;
    std::string osType;
    std::string majorVersion;
    std::string minorVersion;
    std::string spMajorVersion;
    std::string spMinorVersion;
    std::string buildNumber;
    std::string revisionNumber;
    bool preinstallationEnvironment = false; // strict flag
    uint32_t suiteMask = 0;
    std::vector<Display> displays;
    bool operator==(const OperatingSystem&) const = default;
};
