/*
 * Wraps the platform's controller library for the lockdown flows. The reset and generation
 * services start the library through init_controller_library, ask one thing, release it, and log
 * Begin and End lines to the debug log. A failed start is kept in an atomic flag, so later
 * services give up without trying again.
 */
#include "qr_lockdown_mgr/controller_services.h"

#include <atomic>

#include "qr_logger/logger.h"
#include "qr_platform.h"

namespace
{

void log_debug(const std::string& message)
{
    write_log(message, LogTarget::Debug);
}

std::atomic<bool> controller_start_failed{false};

} // namespace

bool init_controller_library()
{
    if (controller_start_failed.load())
        return false;
    if (InitIPMILibrary())
        return true;
    // Set only on failure; forget_controller_start_failure clears it, so the next call tries
    // again.
    controller_start_failed.store(true);
    return false;
}

void forget_controller_start_failure()
{
    controller_start_failed.store(false);
}

void get_activation_rule_msg(std::string& message)
{
    log_debug("get_activation_rule_msg : Begin");
    // The rule engine keeps ownership of its message.
    if (const char* text = GetActivationRuleMessage()) {
        message = text;
        log_debug("rule_msg : " + message);
    }
    log_debug("get_activation_rule_msg : End");
}

bool send_bmc_reset_cmd()
{
    log_debug("send_bmc_reset_cmd : Begin");
    bool sent = false;
    if (init_controller_library()) {
        sent = send_halvar_reset_cmd();
        if (!sent)
            log_debug("Failed to send BMC reset command");
        // Released only after a successful start, pairing each InitIPMILibrary with one release.
        ReleaseIPMILibrary();
    } else {
        log_debug("Unable to load the TAVIPMI Library. Returning NULL");
    }
    log_debug("send_bmc_reset_cmd : End");
    return sent;
}

bool get_is_system_17g()
{
    log_debug("get_is_system_17g : Begin");
    if (!init_controller_library()) {
        log_debug("Unable to load the TAVIPMI Library. Returning NULL");
        log_debug("get_is_system_17g : End");
        return false;
    }
    // Read before the release, while the library is still running.
    bool is17G = check_is_system_17G();
    log_debug(is17G ? "System is 17G" : "System is Pre 17G");
    ReleaseIPMILibrary();
    log_debug("get_is_system_17g: End");
    return is17G;
}
