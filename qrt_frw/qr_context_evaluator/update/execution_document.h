#pragma once
// The plugin's SVMExecution document (normally update.xml): the outcome of
// the update command.
#include <cstdint>
#include <string>
#include <vector>

#include "qr_context_evaluator/inventory/status_message.h"

// The Application child of a device (a second one overwrites attribute by attribute).
struct ExecutionApplication {
    std::string componentType;
    std::string version;
    std::string display;
    bool operator==(const ExecutionApplication&) const = default;
};

// A device of the update with its one application.
struct ExecutionDevice {
    // Device attributes, stored as written (not normalised).
    std::string vendorID;
    std::string deviceID;
    std::string subDeviceID;
    std::string subVendorID;
    std::string display;
    std::string enum_;        // the "enum" attribute (a C++ keyword)
    uint64_t componentID = 0; // lenient: non-numeric gives 0

    ExecutionApplication application;

    std::string package_version; // version attribute of Application/Package

    // Application/SPStatus.
    bool result = false; // lenient flag
    std::vector<StatusMessage> status_messages;

    bool operator==(const ExecutionDevice&) const = default;
};

struct ExecutionDocument {
    std::string lang; // attribute of the root SVMExecution
    std::vector<ExecutionDevice> devices;
    bool result = false; // document-level SPStatus result, lenient flag
    std::vector<StatusMessage> status_messages;
    bool reboot_required = false; // RebootRequired's text is exactly "1"
    // The root element ended: the document is whole. A document cut short or
    // broken keeps what was read before, but is no result to rely on.
    bool complete = false;
    bool operator==(const ExecutionDocument&) const = default;
};
