/*
 * Forwards what the plugin runs and the package validation found to the run record and the log.
 * Both plugin runs go through record_plugin_run, and the inventory also adds its detected
 * operating system. validate_and_record runs the validation itself before recording its verdict.
 */
#include "qr_selfextractable/controller/action_controller/record_facts.h"

#include "qr_logger/logger.h"
#include "qr_result_record/result_record.h"

namespace
{

// Each part is optional: the run is recorded only when present, and the error only when non-empty,
// so a run without an error leaves the record's error as it was.
void record_plugin_run(const PluginRunFacts& facts, void (*set_run)(result_record::PluginRun))
{
    if (facts.run)
        set_run(*facts.run);
    if (!facts.error.empty())
        result_record::set_error(facts.error);
}

} // namespace

void record_inventory_run(const InventoryRunResult& result)
{
    record_plugin_run(result, &result_record::set_inventory_run);
    if (result.detected_os)
        result_record::set_operating_system(*result.detected_os);
}

void record_update_run(const UpdateRunResult& result)
{
    record_plugin_run(result, &result_record::set_update_run);
}

ValidationResult validate_and_record(ValidationState& state)
{
    ValidationResult result = validate_package(state);
    logger_set_device_results(result.device_results);
    const ValidationFacts& facts = result.facts;
    result_record::set_system(facts.system);
    if (facts.operating_system)
        result_record::set_operating_system(*facts.operating_system);
    result_record::set_applicability(facts.status, facts.message, facts.stage);
    // The message becomes the record's error only for a verdict other than success; a success
    // message appears only in the applicability entry.
    if (facts.status != status::kSuccess && !facts.message.empty())
        result_record::set_error(facts.message);
    result_record::set_devices(facts.devices, facts.left_out);
    return result;
}
