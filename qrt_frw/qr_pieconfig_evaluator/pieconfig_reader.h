#pragma once
// Reader of PIEConfig.xml.
#include <optional>
#include <string>
#include <string_view>

#include "qr_pieconfig_evaluator/installer_configuration.h"

// Reads folder + "/PIEConfig.xml". nullopt with *err = the operating-system
// error when the file cannot be read, or the XML reader's error when neither
// pass (as written, then with every U+FEFF removed) reads it.
std::optional<InstallerConfiguration> read_installer_configuration(const std::string& folder, std::string* err);

// Parses the document bytes with the same two passes.
std::optional<InstallerConfiguration> parse_installer_configuration(std::string_view bytes, std::string* err);
