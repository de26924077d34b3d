#pragma once
// Reader of smbios_inv.xml, written by the platform library's SMBIOS inventory.
#include <optional>
#include <string>
#include <string_view>

#include "qr_context_evaluator/inventory/smbios_information.h"

// Reads the file and parses it as UTF-8; nullopt with *err set only when it
// cannot be opened or read.
std::optional<SMBIOSInformation> read_smbios_inventory(const std::string& path, std::string* err);

// Parses an SMBIOSInventory text: the six attributes of its root element.
SMBIOSInformation parse_smbios_inventory(std::string_view text);
