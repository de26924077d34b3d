#pragma once
// The package's signature, checked after the start-up checks and before the
// flows read, extract or run anything of the package.
#include <optional>
#include <string>

#include "qr_common_utility/command_line_options.h"
#include "qr_common_utility/own_executable.h"
#include "qr_common_utility/status_code.h"
#include "qr_package_signature/package_signature.h"

// What the gate makes of a verdict: the status that ends the run (nullopt: the
// run goes on), the text for standard output and the main-log line.
struct SignatureGateOutcome {
    std::optional<StatusCode> end_status;
    std::string printed;
    std::string log_line;
};
SignatureGateOutcome decide_signature_gate(const package_signature::Verdict& verdict,
                                           const CommandLineOptions& options);

// Checks the package program (the descriptor the extraction reads) and
// records the verdict in the result record and the main log.
std::optional<StatusCode> check_package_signature(const CommandLineOptions& options, const OwnExecutable& program);
