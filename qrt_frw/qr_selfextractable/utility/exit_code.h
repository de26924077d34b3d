#pragma once
// The fixed table from internal status to process exit code.
#include <string>

#include "qr_common_utility/status_code.h"

// Process exit code for a status; statuses outside the table pass unchanged.
int map_exit_code(StatusCode status);

// Name written to the package log for a process exit code.
std::string exit_code_name(int exit_code);
