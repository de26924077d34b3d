#pragma once
// Steps the silent and the interactive flow take alike; `caller` is the
// flow's own function name in the log lines ("execute_in_silentmode",
// "launch_start_screen_cli").
#include <cstdint>
#include <string_view>

#include "qr_common_utility/command_line_options.h"
#include "qr_common_utility/status_code.h"
#include "qr_context_evaluator/package_update_elements/package_context.h"

struct InvokerContext;

// The time limits of --invtimeout= and --updtimeout=, and with -c the
// pass-through text for the inventory.
void apply_command_line_limits(const CommandLineOptions& options, InvokerContext& invoker);

// The pass-through text and the install path of the update command. 0, or
// the failure of forming the install path after cleanup_n_exit with it.
StatusCode prepare_update_command(const CommandLineOptions& options, InvokerContext& invoker,
                                  const PackageContext& package, std::string_view caller);

// After an update: evaluates the package's activation rules when it has any,
// logs their message and sends the controller reset they ask for. Returns
// their demands (1 controller reset, 2 power cycle, 4 reboot); 0 without rules.
uint32_t check_activation_rules(const PackageContext& package, std::string_view caller);
