#pragma once
// Decides whether the package applies to this machine: system, operating
// system, devices, then dependencies, stopping at the first failing stage.
// The verdict goes into "validation.xml" and to the caller, with what the
// caller hands to the log and the run record.
#include <string>
#include <vector>

#include "qr_action_invoker/qr_validation_module/validation_facts.h"
#include "qr_action_invoker/qr_validation_module/validation_state.h"
#include "qr_common_utility/status_code.h"
#include "qr_logger/logger.h"

struct ValidationResult {
    StatusCode status = 0; // 0 applicable; 5 not applicable; 1, 4, 13 from the dependency stage
    std::string message;   // the last Message text of validation.xml, empty when none
    ValidationFacts facts;
    std::vector<DeviceResult> device_results; // one per matched device, for the log's result section
};

// Where validate_package gets its machine data. The program refreshes
// "smbios_inv.xml" from the firmware; tests keep a synthetic one.
struct ValidationEnvironment {
    bool (*refresh_smbios)() = nullptr; // nullptr: the platform library's CreateSMBIOSInventoryFile
};

// Reads "package.xml", "sp_inv.xml" and "smbios_inv.xml" from the current
// directory (an unreadable one keeps what the state already holds), runs the
// stages and writes "validation.xml". Never fails: every problem is a status.
ValidationResult validate_package(ValidationState& state, const ValidationEnvironment& env = {});

struct ValidationMessages {
    std::string message;                      // the last Message text written
    std::string message_copy;                 // the same text, logged by validate_package
    std::vector<DeviceResult> device_results; // one per matched device, even when the file cannot be written
};

// Writes "validation.xml" in the current directory from the stage results.
// Both messages are empty when the file cannot be created.
ValidationMessages write_validation_xml(const ValidationState& state);
