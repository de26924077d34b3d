// The interactive flow (no -q). Not part of this build yet: it reports failure
// instead of pretending to have updated.
#include "flows.h"
#include "logger.h"

StatusCode execute_in_interactivemode(const CommandLineOptions& /*options*/)
{
    write_log("execute_in_interactivemode() - Begin");
    write_log("execute_in_interactivemode() - update flow not available in this build", LogTarget::MainPackageTagged);
    write_log("execute_in_interactivemode() - End");
    return status::kFailure;
}
