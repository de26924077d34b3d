#pragma once
// A language-tagged text of a package or inventory document.
#include <string>

struct Display {
    std::string lang;  // the Display element's lang attribute
    std::string cdata; // its CDATA content; plain character data is never stored
    bool operator==(const Display&) const = default;
};
