// The silent flow (-q). The update steps behind it are not part of this build
// yet: a silent run reports failure instead of pretending to have updated.
#include "flows.h"
#include "logger.h"

StatusCode execute_in_silentmode(const CommandLineOptions& /*options*/)
{
    write_log("execute_in_silentmode() - Begin");
    write_log("execute_in_silentmode() - update flow not available in this build", LogTarget::MainPackageTagged);
    write_log("execute_in_silentmode() - End");
    return status::kFailure;
}
