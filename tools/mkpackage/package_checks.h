#pragma once
// What a package folder must hold before it is worth building.
#include <string>

// Empty when the folder is fit to be packaged; otherwise one message naming
// the first problem found (missing or malformed package.xml or PIEConfig.xml,
// plugin missing under l64 or not executable).
std::string check_package_folder(const std::string& folder);
