#pragma once
// Reader of the plugin's inventory result document.
#include <optional>
#include <string>
#include <string_view>

#include "qr_context_evaluator/inventory/inventory_document.h"

// Reads the file as UTF-8, applies the brand substitution and parses it.
// nullopt with *err set when the file cannot be read or is not UTF-8 (logged
// as "Failed to read inventory {error}"), or when an OperatingSystem entry
// carries an invalid strict flag or number.
std::optional<InventoryDocument> read_inventory_document(const std::string& path, std::string* err);

// Parses an SVMInventory text; malformed XML keeps what was read before the
// error. nullopt with *err set only for an invalid strict value.
std::optional<InventoryDocument> parse_inventory_document(std::string_view text, std::string* err);
