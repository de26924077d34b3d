#pragma once
// Reads the package description from where the run takes it: the archive in
// release mode, "package.xml" in the current directory in debug mode.
#include <optional>

#include "package_update_elements/package_description.h"

// nullopt when the document cannot be obtained or parsed into anything.
std::optional<PackageDescription> parse_package_xml();
