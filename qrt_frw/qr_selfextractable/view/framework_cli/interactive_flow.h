#pragma once
// The interactive flow (no -q), which the dispatcher hands over to.
#include "qr_common_utility/command_line_options.h"
#include "qr_common_utility/status_code.h"
#include "qr_selfextractable/controller/action_controller/run_host.h"

StatusCode execute_in_interactivemode(const CommandLineOptions& options, const RunHost& host);
