#pragma once
// The stages of validate_package, each a function of the state it changes.
// They log as they go and return whether the stage passed.
#include "qr_action_invoker/qr_validation_module/validation_state.h"
#include "qr_common_utility/status_code.h"

// Keeps only the inventory devices whose lower-cased FQDD is in fqdd_filter
// (no change when the filter is empty).
void apply_fqdd_filter(ValidationState& state);

// Logs which of the inventory and the package description is missing (empty,
// not populated); true when both are there.
bool inputs_available(const ValidationState& state);

// Is this machine model supported? Fills supported_system_names and system_valid.
bool validate_system(ValidationState& state);

// Does a package OS entry accept the running OS? Fills
// matched_operating_systems; clears os_valid when none does.
bool get_valid_os(ValidationState& state);

// Pairs each inventory device with the first package device that matches it
// (PCI identity, unique identifier or component number) into matched_devices.
bool match_devices(ValidationState& state);

// The stages in order on what the state already holds (FQDD filter, system,
// OS, devices, dependencies), stopping at the first failure: 0 applicable,
// 5 a stage failed, or the dependency stage's 1, 4 or 13.
StatusCode run_validation_stages(ValidationState& state);
