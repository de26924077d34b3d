#pragma once
// The dispatcher: option-combination rules, the informational commands, and
// the hand-over to the silent flow, the extraction command or the interactive flow.
#include "qr_common_utility/command_line_options.h"
#include "qr_common_utility/status_code.h"
#include "qr_selfextractable/controller/action_controller/run_host.h"

inline constexpr const char* kFrameworkVersion = "23.12.02";
inline constexpr const char* kFrameworkBuild = "391";

// Validates the option combination, then runs handle_cmd_args or a flow on host.
StatusCode launch_start_screen_cli(const CommandLineOptions& options, const RunHost& host);

// True when the combination of options is rejected.
bool is_invalid_combination(const CommandLineOptions& o);

// The informational commands, or the silent flow on host; kValidCommandOptions when none applied.
StatusCode handle_cmd_args(const CommandLineOptions& options, const RunHost& host);
