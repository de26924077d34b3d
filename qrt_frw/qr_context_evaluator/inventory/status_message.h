#pragma once
// A status message of an inventory or execution document.
#include <cstdint>
#include <string>

struct StatusMessage {
    uint16_t id = 0;  // lenient: non-numeric or above 65535 gives 0
    std::string text; // the Message element's character data
    bool operator==(const StatusMessage&) const = default;
};
