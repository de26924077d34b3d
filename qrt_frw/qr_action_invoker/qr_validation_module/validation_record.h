#pragma once
// Hands the applicability verdict to the run record: system, operating
// system, the stage that decided, matched devices with their versions, and
// the inventoried devices that were left out.
#include <string>
#include <vector>

#include "qr_action_invoker/qr_validation_module/validation_state.h"
#include "qr_common_utility/status_code.h"

// inventoried: the inventory's devices before the -su filter was applied.
void record_validation(const ValidationState& state, const std::vector<InventoryDevice>& inventoried, StatusCode status,
                       const std::string& message);
