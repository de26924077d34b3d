#pragma once
// The flows the dispatcher hands over to.
#include "qr_common_utility/command_line_options.h"
#include "qr_common_utility/status_code.h"

// Silent flow (-q).
StatusCode execute_in_silentmode(const CommandLineOptions& options);

// Interactive flow (no -q).
StatusCode execute_in_interactivemode(const CommandLineOptions& options);

// Whether the package description declares selective-update support.
bool package_supports_selective_update();
