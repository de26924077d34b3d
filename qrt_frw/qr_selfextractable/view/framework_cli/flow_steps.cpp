/*
 * Steps the silent and interactive flows share. They copy the command-line time limits and
 * pass-through text into the InvokerContext and form the update command's install path. After an
 * update they evaluate the package's activation rules and record what those rules demand in the
 * result record.
 */
#include "qr_selfextractable/view/framework_cli/flow_steps.h"

#include <string>

#include "qr_action_invoker/qr_cmd_execute/invoker_context.h"
#include "qr_action_invoker/qr_cmd_execute/plugin_runs.h"
#include "qr_lockdown_mgr/controller_services.h"
#include "qr_logger/logger.h"
#include "qr_platform.h"
#include "qr_result_record/result_record.h"
#include "qr_selfextractable/controller/action_controller/action_controller.h"

void apply_command_line_limits(const CommandLineOptions& options, InvokerContext& invoker)
{
    if (options.inventory_timeout_given) {
        invoker.inventory.cli_timeout = options.inventory_timeout;
        invoker.inventory.cli_timeout_given = true;
    }
    if (options.update_timeout_given) {
        invoker.update.cli_timeout = options.update_timeout;
        invoker.update.cli_timeout_given = true;
    }
    // Only with -c is the pass-through applied here, with true as its second argument. For an
    // update, prepare_update_command applies it with false.
    if (options.check_only && options.passthrough_given)
        invoker.set_pass_through(options.passthrough, true);
}

StatusCode prepare_update_command(const CommandLineOptions& options, InvokerContext& invoker,
                                  const PackageContext& package, std::string_view caller)
{
    if (options.passthrough_given) {
        invoker.set_pass_through(options.passthrough, false);
        write_log("Passthrough command is passed with := " + options.passthrough, LogTarget::MainPackage);
    }
    // Without an install path, the pass-through is the only change made to the update command.
    if (!options.install_path_given)
        return status::kSuccess;
    InstallPathCommand formed =
        form_application_install_path(package.description.ComponentType.value, options.install_path);
    if (formed.failed) {
        const StatusCode r = status::kFailure;
        write_log("form_application_install_path failed ret : [" + std::to_string(r) + "]");
        write_log(std::string(caller) + "() - End");
        // The caller gets whatever cleanup_n_exit returns for kFailure.
        return cleanup_n_exit(r);
    }
    write_log("update installpath argument");
    invoker.set_install_path_command(formed.command);
    return status::kSuccess;
}

uint32_t check_activation_rules(const PackageContext& package, std::string_view caller)
{
    if (!package.description.has_activation_rules)
        return 0;
    const std::string prefix = std::string(caller) + "() - ";
    write_log(prefix + "Check for Activation Rules");
    uint32_t demands = EvaluateActivationRules();
    std::string message;
    get_activation_rule_msg(message);
    write_log(prefix + "reboot_type = " + std::to_string(demands));
    // The message is logged only when the rules demanded something and gave a text.
    if (demands != 0 && !message.empty()) {
        write_log("ActivationRule message:" + message);
        write_log(message, LogTarget::PackageTagged);
    }
    // The bits are independent, so demands 5 records a reboot and sends a controller reset, while
    // demands 0 does nothing.
    if (demands & 4u)
        result_record::set_reboot_required();
    if (demands & 2u)
        result_record::set_power_cycle_required();
    if (demands & 1u) {
        write_log(prefix + "BMC Reset flag is set");
        // The reset is recorded only when sending it reported success. The "completed" line is
        // logged either way.
        if (send_bmc_reset_cmd())
            result_record::set_controller_reset_sent();
        write_log(prefix + "BMC Reset is completed.");
    }
    return demands;
}
