/*
 * Checks the package file's signature, records the verdict, and decides from the verdict and the
 * command line whether the run ends here. check_package_signature does the output (record, main
 * log, standard output), while decide_signature_gate only turns the verdict and options into an
 * outcome. run_package calls it before the space check.
 */
#include "qr_selfextractable/controller/selfextractable_controller/signature_gate.h"

#include <cstdio>

#include "qr_logger/logger.h"
#include "qr_package_signature/package_check.h"
#include "qr_package_signature/trust_store.h"
#include "qr_result_record/result_record.h"
#include "qr_selfextractable/view/framework_cli/framework_cli.h"

namespace
{

constexpr char kUnsignedWarning[] =
    "Warning: the package is not signed and no trusted key is configured; its origin is not checked.\n";

// Runs that go on to run the package's plugin: not the informational commands,
// --extract, or a command line the dispatcher refuses.
bool runs_package(const CommandLineOptions& o)
{
    const std::string mode = result_record::mode_of(o);
    return (mode == "silent" || mode == "check" || mode == "query-inventory" || mode == "interactive") &&
           !is_invalid_combination(o);
}

} // namespace

SignatureGateOutcome decide_signature_gate(const package_signature::Verdict& v, const CommandLineOptions& o)
{
    using package_signature::Status;
    SignatureGateOutcome out;
    const std::string state = package_signature::describe(v);
    out.log_line = "Package signature: " + state;
    // On a valid command line, --verify always ends the run: success only for a verified
    // signature, and failure for every other state, even an allowed unsigned package.
    if (o.verify && !o.invalid) {
        out.printed = "Package signature: " + state + "\n";
        out.end_status = v.status == Status::Verified ? status::kSuccess : status::kFailure;
        return out;
    }
    // --list names the state itself after the members.
    if (o.list && !o.invalid)
        return out;
    // A verdict the checker disallows ends the run with failure. An allowed one lets the run go
    // on, and a warning is printed only for an unsigned package whose mode runs the plugin.
    if (!v.allowed) {
        out.printed = "Package signature check failed: " + v.reason + "\n";
        out.end_status = status::kFailure;
        return out;
    }
    if (v.status == Status::Unsigned && runs_package(o))
        out.printed = kUnsignedWarning;
    return out;
}

std::optional<StatusCode> check_package_signature(const CommandLineOptions& options, const OwnExecutable& program)
{
    const auto verdict = package_signature::check_package_file(program.fd, package_signature::kTrustedKeyFolder,
                                                               options.no_verification);
    result_record::set_signature({package_signature::status_text(verdict.status), verdict.key_number,
                                  verdict.status == package_signature::Status::Verified ? "" : verdict.reason});
    const SignatureGateOutcome out = decide_signature_gate(verdict, options);
    write_log("main() - " + out.log_line, LogTarget::MainDebug);
    if (!out.printed.empty()) {
        std::fputs(out.printed.c_str(), stdout);
        std::fflush(stdout);
    }
    // Under --verify a failing verdict is the requested answer, so it is not made the record's
    // error. Every printed text set with a failing status ends in "\n", which substr drops.
    if (out.end_status && *out.end_status != status::kSuccess && !options.verify)
        result_record::set_error(out.printed.substr(0, out.printed.size() - 1));
    return out.end_status;
}
