/*
 * Builds the production RunHost; the permission query is wrapped in a lambda, so the platform
 * library is asked only when a flow calls it.
 */
#include "qr_selfextractable/controller/action_controller/run_host.h"

#include "qr_logger/logger.h"
#include "qr_platform.h"

RunHost real_run_host()
{
    RunHost host;
    host.reboot_command = {"sudo", "shutdown", "-r", "now"};
    host.update_permissions = [] { return CollectPMData(); };
    host.program = own_executable();
    host.lock = InstanceLockNames{};
    host.log_folder = kLogFolder;
    return host;
}
