/*
 * Steps the update flows share around the plugin runs: copying the command-line time limits and
 * pass-through into the invoker, forming the install-path command, evaluating the package's
 * activation rules and recording what they leave pending, and turning an update's facts into how
 * the run ends and the status it returns. The silent and interactive flows use different rules for
 * that last step, so a change to one doesn't carry over to the other.
 */
#include "qr_selfextractable/controller/action_controller/flow_steps.h"

#include <string>

#include "qr_action_invoker/qr_cmd_execute/invoker_context.h"
#include "qr_action_invoker/qr_cmd_execute/plugin_runs.h"
#include "qr_lockdown_mgr/controller_services.h"
#include "qr_logger/logger.h"
#include "qr_platform.h"
#include "qr_result_record/result_record.h"
#include "qr_selfextractable/controller/action_controller/action_controller.h"

// Limits are copied only when given on the command line. Pass-through is set here only for a
// check-only run; other runs set it in prepare_update_command.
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
    if (options.check_only && options.passthrough_given)
        invoker.set_pass_through(options.passthrough, true);
}

StatusCode prepare_update_command(const CommandLineOptions& options, InvokerContext& invoker,
                                  const PackageContext& package, std::string_view caller, const RunHost& host)
{
    // Pass-through is set before the install-path test, so it applies whether or not an install
    // path is given.
    if (options.passthrough_given) {
        invoker.set_pass_through(options.passthrough, false);
        write_log("Passthrough command is passed with := " + options.passthrough, LogTarget::MainPackage);
    }
    if (!options.install_path_given)
        return status::kSuccess;
    InstallPathCommand formed =
        form_application_install_path(package.description.ComponentType.value, options.install_path);
    // A failed install path ends the update through cleanup_n_exit with kFailure, and returns that
    // result to the caller.
    if (formed.failed) {
        const StatusCode r = status::kFailure;
        write_log("form_application_install_path failed ret : [" + std::to_string(r) + "]");
        write_log(std::string(caller) + "() - End");
        return cleanup_n_exit(r, host);
    }
    write_log("update installpath argument");
    invoker.set_install_path_command(formed.command);
    return status::kSuccess;
}

ActivationDemands check_activation_rules(const PackageContext& package, std::string_view caller, bool applied)
{
    // Without activation rules this returns empty demands and logs or records nothing.
    if (!package.description.has_activation_rules)
        return {};
    const std::string prefix = std::string(caller) + "() - ";
    write_log(prefix + "Check for Activation Rules");
    const ActivationDemands demands{EvaluateActivationRules()};
    std::string message;
    get_activation_rule_msg(message);
    write_log(prefix + "reboot_type = " + std::to_string(demands.bits));
    // The rules' message is logged only when some demand bit is set.
    if (demands.bits != 0 && !message.empty()) {
        write_log("ActivationRule message:" + message);
        write_log(message, LogTarget::PackageTagged);
    }
    // An update that was not applied waits for no reboot or power cycle,
    // whatever the rules ask: the record says what the run leaves pending.
    if (applied && demands.has(ActivationDemand::Reboot))
        result_record::set_reboot_required();
    if (applied && demands.has(ActivationDemand::PowerCycle))
        result_record::set_power_cycle_required();
    // The controller reset is sent even when the update was not applied. It is recorded only when
    // sending succeeds, but completion is logged either way.
    if (demands.has(ActivationDemand::ControllerReset)) {
        write_log(prefix + "BMC Reset flag is set");
        if (send_bmc_reset_cmd())
            result_record::set_controller_reset_sent();
        write_log(prefix + "BMC Reset is completed.");
    }
    return demands;
}

FinalStatus silent_final_status(const UpdateFacts& facts)
{
    // An update that was not applied never asks for a reboot or power cycle and is never reported as a
    // soft-dependency success: the failure itself is the result.
    if (facts.update_status == status::kFailure)
        return {RunEnd::Failed, status::kFailure};
    // A reboot from the rules counts even when update_status is not 2.
    const bool rules_reboot = facts.demands.has(ActivationDemand::Reboot);
    if (facts.update_status == status::kRebootRequired || rules_reboot) {
        // Here reboot_now alone is not enough: a configured reboot or a rules reboot is also
        // needed. Example: status 2, reboot_now set, config_reboot false and no rules reboot gives
        // {Reboot, 2}, so the reboot is only reported as pending.
        if (facts.reboot_now && (facts.config_reboot || rules_reboot))
            return {RunEnd::Reboot, facts.soft ? status::kRebootingSoftDependency : status::kRebooting};
        return {RunEnd::Reboot, facts.update_status};
    }
    // Reached only when no reboot applies, so a reboot always wins over a power cycle.
    if (facts.demands.has(ActivationDemand::PowerCycle) || facts.package_power_cycle)
        return {RunEnd::PowerCycle, facts.soft ? status::kPowerCycleSoftDependency : status::kPowerCycle};
    // A non-soft run keeps update_status itself.
    return {RunEnd::Applied, facts.soft ? status::kSameOrOlder : facts.update_status};
}

FinalStatus interactive_final_status(const UpdateFacts& facts)
{
    // A failed update is never reported as applied, whatever reboot or power cycle the package asks for.
    if (facts.update_status == status::kFailure)
        return {RunEnd::Failed, status::kFailure};
    // Unlike the silent rules, config_reboot alone leads into the reboot branch, even after a
    // plain success.
    if (facts.update_status == status::kRebootRequired || facts.config_reboot ||
        facts.demands.has(ActivationDemand::Reboot)) {
        if (!facts.reboot_now)
            return {RunEnd::Reboot, status::kRebootRequired};
        return {RunEnd::Reboot, facts.soft ? status::kRebootingSoftDependency : status::kRebooting};
    }
    if (facts.package_power_cycle || facts.demands.has(ActivationDemand::PowerCycle))
        return {RunEnd::PowerCycle, facts.soft ? status::kPowerCycleSoftDependency : status::kPowerCycle};
    // Always kSuccess, not update_status, when the run is not soft.
    return {RunEnd::Applied, facts.soft ? status::kSameOrOlder : status::kSuccess};
}
