#pragma once
// What the applicability check found, for the run record: system, operating
// system, the verdict and the stage that decided, matched devices with their
// versions, and the inventoried devices that were left out.
#include <optional>
#include <string>
#include <vector>

#include "qr_action_invoker/qr_validation_module/validation_state.h"
#include "qr_common_utility/run_facts.h"
#include "qr_common_utility/status_code.h"

struct ValidationFacts {
    run_facts::System system;
    std::optional<run_facts::OperatingSystem> operating_system; // nullopt: the inventory names none
    StatusCode status = 0;
    std::string message;
    std::string stage; // "system", "os", "devices" or "dependencies"
    std::vector<run_facts::Device> devices;
    std::vector<run_facts::LeftOutDevice> left_out;
};

// inventoried: the inventory's devices before the -su filter was applied.
ValidationFacts validation_facts(const ValidationState& state, const std::vector<InventoryDevice>& inventoried,
                                 StatusCode status, const std::string& message);
