#pragma once
// Steps the silent and the interactive flow take alike, and the decision of
// each flow's final status; `caller` is the flow's own function name in the
// log lines ("execute_in_silentmode", "launch_start_screen_cli").
#include <cstdint>
#include <string_view>

#include "qr_common_utility/command_line_options.h"
#include "qr_common_utility/status_code.h"
#include "qr_context_evaluator/package_update_elements/package_context.h"
#include "qr_selfextractable/controller/action_controller/run_host.h"
#include "util/flags.h"

struct InvokerContext;

// What a package's activation rules ask for after an update, as the rule
// engine reports it (the numbers appear in the log as "reboot_type = N").
enum class ActivationDemand : uint32_t {
    ControllerReset = 1u,
    PowerCycle = 2u,
    Reboot = 4u,
};

using ActivationDemands = util::Flags<ActivationDemand>;

// The time limits of --invtimeout= and --updtimeout=, and with -c the
// pass-through text for the inventory.
void apply_command_line_limits(const CommandLineOptions& options, InvokerContext& invoker);

// The pass-through text and the install path of the update command. 0, or
// the failure of forming the install path after cleanup_n_exit with it.
StatusCode prepare_update_command(const CommandLineOptions& options, InvokerContext& invoker,
                                  const PackageContext& package, std::string_view caller, const RunHost& host);

// After an update: evaluates the package's activation rules when it has any,
// logs their message and sends the controller reset they ask for. Returns
// their demands; none without rules. The record notes a reboot or power
// cycle they ask for only when the update was applied.
ActivationDemands check_activation_rules(const PackageContext& package, std::string_view caller, bool applied);

// What decides a flow's status once the update ran, its result document was
// read and its activation rules were evaluated.
struct UpdateFacts {
    StatusCode update_status = status::kFailure; // UpdateOutcome::update_status
    bool soft = false;                           // same or older versions: a soft-dependency success
    ActivationDemands demands;
    bool config_reboot = false;       // PIEConfig.xml RebootRequired
    bool package_power_cycle = false; // package.xml containerPowerCycleRequired
    bool reboot_now = false;          // -r in the silent flow, the user's yes in the interactive one
};

// How the run ends: the update failed, a reboot is due (asked for in the
// interactive flow), a container power cycle is due, or it simply applied.
enum class RunEnd : uint8_t { Failed, Reboot, PowerCycle, Applied };

struct FinalStatus {
    RunEnd end = RunEnd::Failed;
    StatusCode status = status::kFailure;
};

// The silent flow: -r reboots only when the configuration or the rules ask
// for it; a package that merely needs one ends with the update's own status.
FinalStatus silent_final_status(const UpdateFacts& facts);

// The interactive flow: any reboot request leads to the reboot question, whose
// answer is facts.reboot_now (2 when declined); a failed update never asks.
FinalStatus interactive_final_status(const UpdateFacts& facts);
