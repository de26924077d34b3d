#pragma once
// The user command --extract <path>.
#include "qr_common_utility/command_line_options.h"
#include "qr_common_utility/own_executable.h"
#include "qr_common_utility/status_code.h"

// Creates the new folder options.extract_path (mode 1755, parents included)
// and extracts the archive of program into it. 0 on success; 142 for an empty path or
// an existing folder or link (with the help text); 1 when the folder cannot
// be created or the extraction fails, in which case the folders it created
// are removed again.
StatusCode run_extract_command(const CommandLineOptions& options, const OwnExecutable& program);
