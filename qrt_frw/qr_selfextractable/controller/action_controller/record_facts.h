#pragma once
// The one place where what the invoker found out reaches the logs and the run
// record: the plugin runs, the operating system detected for the inventory,
// and the applicability verdict with its devices.
#include "qr_action_invoker/qr_cmd_execute/plugin_runs.h"
#include "qr_action_invoker/qr_validation_module/validate_package.h"

void record_inventory_run(const InventoryRunResult& result);
void record_update_run(const UpdateRunResult& result);

// Runs validate_package on the state and hands the device results to the log
// and the verdict, system and devices to the run record.
ValidationResult validate_and_record(ValidationState& state);
