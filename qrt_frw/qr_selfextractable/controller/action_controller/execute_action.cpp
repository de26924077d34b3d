// execute_action and its two wrappers: the plugin's inventory and update runs
// behind the lockdown and identity-module gates.
#include <signal.h>
#include <string.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "qr_action_invoker/qr_cmd_execute/exec_command.h"
#include "qr_action_invoker/qr_cmd_execute/invoker_context.h"
#include "qr_action_invoker/qr_cmd_execute/plugin_runs.h"
#include "qr_action_invoker/qr_cmd_execute/run_output.h"
#include "qr_common_utility/termination.h"
#include "qr_lockdown_mgr/qr_pm_module/sebrand_info.h"
#include "qr_logger/log_scope.h"
#include "qr_logger/logger.h"
#include "qr_result_record/result_record.h"
#include "qr_selfextractable/controller/action_controller/action_controller.h"
#include "qr_selfextractable/controller/action_controller/record_facts.h"
#include "qr_selfextractable/utility/exit_code.h"
#include "util/file_io.h"

namespace
{

// Three gates in this order: lockdown, then the identity module, then the plugin run. The two
// refusals return 185 or 173 directly, without map_exit_code.
StatusCode run_inventory_action(LogScope& scope, InvokerContext& invoker, PackageContext& package, const RunHost& host)
{
    write_log("execute_action() - Context type is Inventory");
    // The lockdown state is recorded whether or not it stops the run.
    const bool locked = get_is_locked();
    result_record::set_lockdown(locked);
    if (locked) {
        result_record::set_error("Update is terminated, as lockdown mode is enabled");
        write_log("execute_action() - Lockdown is enabled");
        // The scope is closed before the main-log message, so its end entry comes first.
        scope.end();
        write_log("Update is terminated, as lockdown mode is enabled. Disable lockdown mode and try update again.",
                  LogTarget::Main);
        return status::kLockdown;
    }
    // The identity module is only consulted when the branding is not SEBTDefault. Only a result of
    // kHostUpdatesDisabled stops the run; any other result is recorded as allowed.
    if (get_branding_type() != SEBTDefault) {
        write_log("execute_action() - check for IDM update permissions");
        if (validate_pm_data({host.update_permissions()}) == status::kHostUpdatesDisabled) {
            write_log("pre_install_check() - validate pm data failed!!!");
            result_record::set_identity_module("denied");
            result_record::set_error("Update is terminated, the identity module disabled updates from the host");
            return status::kHostUpdatesDisabled;
        }
        result_record::set_identity_module("allowed");
    } else {
        result_record::set_identity_module("not-installed");
    }
    // Declared outside the block so the result outlives the TerminationBusy guard.
    InventoryRunResult result;
    {
        // A termination signal waits for the plugin to end by itself.
        TerminationBusy plugin_running;
        result = run_inventory(invoker.inventory, package.working_folder);
        // Recorded before a waiting termination may end the process.
        record_inventory_run(result);
    }
    // The plugin's return code is only logged. The status returned depends on result.failed.
    const uint32_t ret_code = invoker.inventory.ret_code;
    write_log("The return code in the get_inventory_ret_code is:" + std::to_string(ret_code));
    if (ret_code == EXEC_COMPLETED)
        write_log("execute_action() - Inventory Success");
    else
        write_log("execute_action() - Inventory Failed. Error code recieve: " + std::to_string(ret_code));
    // A timeout message takes precedence over the outcome code. A timeout on a run that did not
    // fail records no error.
    if (result.failed && invoker.inventory.timed_out)
        result_record::set_error("Inventory collection failed: the time limit of " +
                                 std::to_string(invoker.inventory.time_limit) + " seconds ended the inventory plugin");
    else if (result.failed)
        result_record::set_error("Inventory collection failed (outcome code " + std::to_string(ret_code) + ")");
    // A failed run maps kFailure and any other run maps kSuccess, so only two mapped values can
    // come from here.
    return static_cast<StatusCode>(map_exit_code(result.failed ? status::kFailure : status::kSuccess));
}

// Unlike the inventory, the update runs without the lockdown or identity-module gates; force goes
// straight to run_update.
StatusCode run_update_action(InvokerContext& invoker, PackageContext& package, bool force)
{
    write_log("execute_action() - Context type is Execution");
    UpdateRunResult result;
    {
        TerminationBusy plugin_running;
        result = run_update(invoker.update, force, package.working_folder);
        // A forced run writes where CliforceToFile says: its result is read there.
        if (invoker.update.pass_through.empty() && invoker.update.install_path_command.empty())
            package.update_document = result.output_file;
        // Recorded before the take-over check, so the record holds the plugin's result even when
        // the run then ends.
        record_update_run(result);
        // A signal while the update ran: what the plugin did is recorded and the run ends after that.
        if (termination_take_over())
            write_log("execute_action() - Termination requested while the update ran; the run ends after recording "
                      "its result",
                      LogTarget::MainPackage);
    }
    // The document as the plugin left it; the run's report when there is none.
    // Only a log copy's share of it: a plugin may write without end.
    std::string text = log_copy(result.message);
    // The output file is relative to the working folder. When it cannot be read, text stays the
    // log copy of the run's message.
    if (!result.output_file.empty())
        if (auto file = log_copy_of_file(package.working_folder + "/" + result.output_file))
            text = std::move(*file);
    write_log("upd xml data is " + text);
    // The same bounded text goes to the execution-document log.
    logger_append_execution_xml_text(text);
    const uint32_t ret_code = invoker.update.ret_code;
    write_log("The return code in the get_execution_ret_code is:" + std::to_string(ret_code));
    if (ret_code == EXEC_COMPLETED) {
        write_log("Execution completed.", LogTarget::MainPackageTaggedDebug);
        write_log("execute_action() - Execution Success");
    } else {
        write_log("execute_action() - Execution Failed. Error code recieve: " + std::to_string(ret_code));
    }
    // A timeout wins again. Otherwise failure is judged by execution_status, not by ret_code, so a
    // completed return code can still record an error.
    if (invoker.update.timed_out)
        result_record::set_error("Update execution failed: the time limit of " +
                                 std::to_string(invoker.update.time_limit) + " seconds ended the update plugin");
    else if (execution_status(result) != status::kSuccess)
        result_record::set_error("Update execution failed (outcome code " + std::to_string(ret_code) + ", " +
                                 exit_status_text(result.exit_status) + ")");
    // The status comes from the execution status, not from the plugin's return code.
    return static_cast<StatusCode>(map_exit_code(execution_status(result)));
}

} // namespace

StatusCode end_interrupted_run(const PackageContext& package, StatusCode status, bool soft, bool rollback_pending,
                               bool reboot_possible, const RunHost& host)
{
    // The signal number that was requested; it is recorded and printed below.
    const int signal = termination_requested();
    const PackageDescription& description = package.description;
    std::vector<std::string> skipped;
    if (rollback_pending)
        skipped.push_back("framework rollback check");
    if (description.has_activation_rules)
        skipped.push_back("activation rules");
    // Example: status 2 with reboot_possible and rollback_pending, but no activation rules, lists
    // "framework rollback check, reboot".
    if (status == status::kRebootRequired && reboot_possible)
        skipped.push_back("reboot");
    // This reads status before the soft conversion below, so a soft success still lists the power
    // cycle it skips.
    if (status == status::kSuccess && description.containerPowerCycleRequired)
        skipped.push_back("power cycle");
    // Changed only after all the checks; moving it up would hide the power cycle step.
    if (status == status::kSuccess && soft)
        status = status::kSameOrOlder;
    result_record::set_interrupted(signal);
    std::string steps;
    for (const std::string& step : skipped) {
        result_record::add_skipped_step(step);
        // Comma-joined in the order the steps were pushed.
        steps += (steps.empty() ? "" : ", ") + step;
    }
    // A null abbreviation, as for an unknown signal number, prints as "SIG?".
    const char* abbrev = ::sigabbrev_np(signal);
    const std::string text = "Interrupted by signal " + std::to_string(signal) + " (SIG" + (abbrev ? abbrev : "?") +
                             "): the result of the update is recorded; " +
                             (steps.empty() ? std::string("no later step was due.") : "skipped: " + steps + ".");
    write_log(text, LogTarget::MainPackage);
    // The leading newline starts the text on its own line after any progress dots.
    std::fputs(("\n" + text + "\n").c_str(), stdout);
    std::fflush(stdout);
    return cleanup_n_exit(status, host);
}

// The returned line carries its own trailing newline, so a flow can append it as is.
std::string inventory_time_limit_line(const InvokerContext& invoker)
{
    if (!invoker.inventory.timed_out)
        return "";
    return "The inventory plugin did not finish within its time limit of " +
           std::to_string(invoker.inventory.time_limit) + " seconds and was ended.\n";
}

// The leading newline sets the line apart from the output before it.
std::string unreadable_inventory_line(const InvokerContext& invoker)
{
    if (invoker.inventory.unreadable_document.empty())
        return "";
    return "\nThe inventory document of the plugin cannot be read (" + invoker.inventory.unreadable_document +
           "); the update was not applied.\n";
}

namespace
{

// From the first interactive action on, Ctrl-C is harmless: the action goes
// on and nothing is logged. Children get the default action back when started.
void make_interrupt_harmless()
{
    // Value-initialised, so sa_flags is 0. The old action is not kept, so the ignore lasts for the
    // rest of the process.
    struct sigaction ignore {
    };
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGINT, &ignore, nullptr);
}

} // namespace

// One log scope covers both actions. The inventory gets it so the lockdown branch can close it
// early.
StatusCode execute_action(ContextType type, InvokerContext& invoker, PackageContext& package, bool force,
                          const RunHost& host)
{
    LogScope scope("execute_action");
    if (type == ContextType::Execution)
        return run_update_action(invoker, package, force);
    return run_inventory_action(scope, invoker, package, host);
}

StatusCode execute(ContextType type, InvokerContext& invoker, PackageContext& package, bool force, const RunHost& host)
{
    LogScope scope("execute", " - Begin ", " - End ");
    // Set before the thread starts, so Ctrl-C is already ignored during the whole action.
    make_interrupt_harmless();
    write_log(type == ContextType::Inventory ? "execute() - Context type is inventory "
                                             : "execute() - Context type is execution ");
    std::future<StatusCode> action;
    try {
        // The lambda captures the parameters by reference; they stay alive because this function
        // waits for the future before returning.
        action = std::async(std::launch::async, [&] {
            // The action's thread holds the run while the run's thread only prints dots.
            TerminationHold running;
            return execute_action(type, invoker, package, force, host);
        });
    } catch (const std::system_error& ex) {
        // No thread to spare (a container refusing clone3, a thread limit):
        // the action runs here, only the progress dots are lost.
        write_log(std::string("execute() - No thread for the action (") + ex.what() +
                      "); running it without progress dots",
                  LogTarget::MainDebug);
        // The fallback runs without TerminationHold or TerminationWindow, on the calling thread.
        const StatusCode status = execute_action(type, invoker, package, force, host);
        write_log("execute() - Action completed");
        // Only a newline here, since no dot was printed.
        std::fputs("\n", stdout);
        std::fflush(stdout);
        return status;
    }
    {
        // A signal takes effect in the action's thread: this one gives its hold up meanwhile.
        TerminationWindow waiting;
        // A dot at once and one more each second until the action has ended.
        while (action.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
            std::fputs(".", stdout);
            std::fflush(stdout);
            action.wait_for(std::chrono::seconds(1));
        }
    }
    // get() rethrows anything execute_action threw on its thread.
    const StatusCode status = action.get();
    write_log("execute() - Action completed");
    std::fputs(".\n", stdout);
    std::fflush(stdout);
    return status;
}

// No SIGINT change, no thread and no termination guard: the action runs on the calling thread.
StatusCode execute_silent(ContextType type, InvokerContext& invoker, PackageContext& package, bool force,
                          const RunHost& host)
{
    LogScope scope("execute_silent", " - Begin ", " - End ");
    const StatusCode status = execute_action(type, invoker, package, force, host);
    write_log("execute_silent() - Execution completed. Return code: " + std::to_string(status));
    return status;
}
