#pragma once
// The plugin's SVMInventory document (inv.xml, or the augmented sp_inv.xml).
#include <cstdint>
#include <string>
#include <vector>

#include "qr_context_evaluator/inventory/status_message.h"
#include "qr_context_evaluator/package_update_elements/display.h"
#include "qr_context_evaluator/package_update_elements/operating_system.h"

// The installed firmware or software of an inventory device (its Application
// child; a second Application overwrites attribute by attribute).
struct InventoryApplication {
    std::string componentType;
    std::string version;
    std::string display;
    std::string subComponentID;
    std::string context;
    bool impactsTPMmeasurements = false; // lenient flag
    bool operator==(const InventoryApplication&) const = default;
};

// A device found by the inventory, with its one installed application.
struct InventoryDevice {
    uint32_t bus = 0; // lenient numbers: non-numeric gives 0
    uint32_t device = 0;
    uint32_t function = 0;
    uint32_t componentInstance = 0;
    uint64_t componentID = 0;
    std::string vendorID; // normalised by normalize_hex_id when present
    std::string deviceID;
    std::string subDeviceID;
    std::string subVendorID;
    std::string display;
    std::string acpiID;
    std::string pnpID;
    std::string pnpProductID;
    std::string uniqueIdentifier;
    std::string FQDD;
    std::string enum_; // the "enum" attribute (a C++ keyword)
    std::string context;
    std::string componentCategory;
    std::vector<Display> displays; // languages only: Display text is not kept

    InventoryApplication application; // the Application child

    bool operator==(const InventoryDevice&) const = default;
};

struct InventorySystem {
    std::string systemID;
    std::string display;
    std::string systemIDType;
    std::string serviceTag;
    std::string name;
    std::string context;
    bool operator==(const InventorySystem&) const = default;
};

struct InventoryDocument {
    std::string lang; // attributes of the root SVMInventory
    std::string schemaVersion;
    std::string timeStamp;
    std::string inventoryCollectorVersion;
    std::string inventoryCollectorName;
    std::vector<InventoryDevice> devices;
    std::vector<OperatingSystem> operating_systems;
    InventorySystem System;
    bool result = true; // SPStatus result: lenient flag, true when absent
    std::vector<StatusMessage> status_messages;
    bool operator==(const InventoryDocument&) const = default;
};
