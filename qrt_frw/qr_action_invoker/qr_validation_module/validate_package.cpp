/*
 * Runs the applicability check from start to finish. read_inputs loads the package, inventory and
 * SMBIOS documents into the caller's state, run_validation_stages fills in the stage results, and
 * write_validation_xml turns those results into validation.xml. The document follows the stage
 * order: a failed system stage writes only a qualification failure, a failed OS stage writes the
 * matched OS entries before it, and otherwise each matched device gets its own verdict. The last
 * Message text, the per-device results and facts built from the pre-filter inventory go back to
 * the caller, and the file's text is copied to the package-tagged log.
 */
#include "qr_action_invoker/qr_validation_module/validate_package.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "qr_action_invoker/dependency_check/dependency_check.h"
#include "qr_action_invoker/qr_validation_module/validation_stages.h"
#include "qr_context_evaluator/document_writer/xml_document_writer.h"
#include "qr_context_evaluator/inventory/inventory_reader.h"
#include "qr_context_evaluator/inventory/smbios_reader.h"
#include "qr_context_evaluator/package_update_elements/package_reader.h"
#include "qr_logger/logger.h"
#include "qr_platform.h"
#include "util/file_io.h"

namespace
{

constexpr const char* kValidationFile = "validation.xml";

void log_open_failure(const std::string& error)
{
    write_log("Failed to open file with error " + error);
}

// Each document is read on its own. A failed read only logs the error and leaves that member of
// state unchanged.
void read_inputs(ValidationState& state, const ValidationEnvironment& env)
{
    std::string err;
    if (auto package = read_package_file("package.xml", &err))
        state.package = std::move(*package);
    else
        log_open_failure(err);

    err.clear();
    if (auto inventory = read_inventory_document("sp_inv.xml", &err))
        state.inventory = std::move(*inventory);
    else
        log_open_failure(err);

    (env.refresh_smbios ? env.refresh_smbios : &CreateSMBIOSInventoryFile)();
    // The bool returned by the refresh call above is discarded, so a failed refresh is not
    // reported here.
    err.clear();
    if (auto smbios = read_smbios_inventory("smbios_inv.xml", &err)) {
        state.smbios = std::move(*smbios);
        const SMBIOSInformation& s = state.smbios;
        write_log("BiosVersion: " + s.bios_version + ", SystemId: " + s.system_id + ", ServiceTag: " + s.service_tag +
                  ", ProductName: " + s.product_name + ", VendorName: " + s.vendor_name + ", OEMName: " + s.oem_name);
    } else {
        log_open_failure(err);
    }
}

// Every whole-package failure takes this form in validation.xml, whether the system, OS or device
// stage failed.
void qualification_failure(XmlDocumentWriter& w, const std::string& message)
{
    w.start_element("Validation");
    w.attribute("result", "false");
    w.attribute("type", "qualification");
    w.start_element("Message");
    w.text(message);
    w.end_element();
    w.end_element();
}

// The supported-system list appears only when the SMBIOS product name is known; with an empty
// product name the message is the bare sentence. names puts a trailing space after each entry, so
// {"A","B"} gives "A B ". The log line always gets names, even when the message leaves it out.
std::string system_failure_message(const ValidationState& state)
{
    std::string message = "This Update Package is not compatible with your system.";
    const std::string& product = state.smbios.product_name;
    std::string names;
    for (const std::string& name : state.supported_system_names)
        names.append(name).append(" ");
    if (!product.empty()) {
        message.append("\n\nYour system: ").append(product);
        if (!state.supported_system_names.empty())
            message.append("\n\nSystem(s) supported by this package: ").append(names);
    }
    write_log("Product_name : " + product + ", Display list " + names);
    return message;
}

void write_operating_systems(XmlDocumentWriter& w, const ValidationState& state)
{
    for (const OperatingSystem& os : state.matched_operating_systems) {
        w.start_element("OperatingSystem");
        w.attribute("buildNumber", os.buildNumber);
        w.attribute("spMinorVersion", os.spMinorVersion);
        w.attribute("spMajorVersion", os.spMajorVersion);
        w.attribute("minorVersion", os.minorVersion);
        w.attribute("majorVersion", os.majorVersion);
        w.attribute("osArch", os.osArch);
        w.attribute("osVendor", os.osVendor);
        w.end_element();
    }
}

// Writes the Device elements and returns the last Message text written.
std::string write_devices(XmlDocumentWriter& w, const ValidationState& state, int8_t overall,
                          std::vector<DeviceResult>& results)
{
    const std::string& package_version = state.package.vendorVersion;
    const InventoryIndex index(state.inventory);
    std::string last;
    for (const MatchedDevice& pair : state.matched_devices) {
        const Device& p = pair.package_device;
        const InventoryDevice& d = pair.inventory_device;
        w.start_element("Device");
        w.attribute("display", d.display);
        w.attribute("componentID", std::to_string(d.componentID));
        w.start_element("Application");
        w.attribute("display", d.application.display);
        w.attribute("version", d.application.version);
        w.attribute("componentType", d.application.componentType);
        w.start_element("Package");
        w.attribute("version", d.application.version);
        w.end_element();
        w.end_element();

        // The same package-wide overall value is passed for every device. The device's verdict
        // text is followed by one line per prerequisite message, each after a newline.
        VersionMessage verdict = version_message(p, d, package_version, state.package.ComponentType.value, overall);
        std::string message = std::move(verdict.message);
        for (const PrerequisiteMessage& pre : prerequisite_messages(p, index))
            message.append("\n").append(pre.message);
        w.start_element("Validation");
        w.attribute("result", verdict.result);
        w.attribute("type", verdict.type);
        w.start_element("Message");
        w.text(message);
        w.end_element();
        w.end_element();
        w.end_element();
        last = std::move(message);

        // There is one result per matched device, in match order. The package-side name is the
        // package device's first display text, or empty when it has none.
        results.push_back({p.displays.empty() ? std::string() : p.displays.front().cdata, d.application.display,
                           package_version, d.application.version});
    }
    return last;
}

} // namespace

// The whole document is built even when open_file failed, so results is still filled for the log's
// result section. Only the returned messages depend on the file.
ValidationMessages write_validation_xml(const ValidationState& state)
{
    write_log("Validation xml Creation");
    // The result section of the log needs the devices even when the document cannot be written.
    std::vector<DeviceResult> results;
    XmlDocumentWriter w;
    std::string error;
    const bool opened = w.open_file(kValidationFile, &error);

    std::string message;
    w.start_element("SVMValidation");
    w.attribute("lang", "en");
    w.start_element("System");
    w.attribute("systemID", state.smbios.system_id);
    w.end_element();
    if (!state.system_valid) {
        message = system_failure_message(state);
        qualification_failure(w, message);
    } else {
        write_operating_systems(w, state);
        if (!state.os_valid) {
            message = "This Update Package cannot be executed under the current operating system.";
            qualification_failure(w, message);
        } else {
            // An overall value of -1 makes the package inapplicable even though Device elements
            // with their own verdicts were already written; the qualification failure follows them
            // and replaces the returned message. TargetCompareState is written either way.
            const int8_t overall = overall_compare_state(state.matched_devices, state.package.vendorVersion);
            message = write_devices(w, state, overall, results);
            if (state.matched_devices.empty() || overall == -1) {
                message = "This Update Package is not compatible with your system configuration..";
                qualification_failure(w, message);
            }
            w.start_element("TargetCompareState");
            w.text(std::to_string(overall));
            w.end_element();
        }
    }
    // When the file cannot be created, the returned messages are empty, so validate_package logs
    // no message copy and the result's message is empty.
    if (!opened) {
        write_log(error);
        return {{}, {}, std::move(results)};
    }
    bool written = false;
    w.finish(&written);
    if (!written) {
        // A document cut short (a full disk) would be read later as if whole.
        write_log(std::string("Failed to write validation.xml ") + std::strerror(errno));
        ::unlink(kValidationFile);
        return {{}, {}, std::move(results)};
    }
    return {message, message, std::move(results)};
}

ValidationResult validate_package(ValidationState& state, const ValidationEnvironment& env)
{
    write_log("package validation started");
    read_inputs(state, env);
    // This copy is taken before run_validation_stages applies the FQDD filter, which replaces
    // state.inventory.devices. validation_facts needs the full list to report filtered devices.
    const std::vector<InventoryDevice> inventoried = state.inventory.devices;
    // Stage results of an earlier call do not carry over.
    state.matched_devices.clear();
    state.matched_operating_systems.clear();
    state.supported_system_names.clear();
    // Both flags start true and only a failing stage sets one to false, which is how
    // deciding_stage finds the stage that failed.
    state.system_valid = true;
    state.os_valid = true;

    const StatusCode status = run_validation_stages(state);

    ValidationMessages messages = write_validation_xml(state);
    // The file is read back from disk, so a document that was unlinked or never created logs the
    // read failure instead.
    if (auto text = util::read_file(kValidationFile))
        write_log(*text, LogTarget::PackageTagged);
    else
        write_log(std::string("Failed to read validation.xml ") + std::strerror(errno));
    if (!messages.message_copy.empty())
        write_log(messages.message_copy, LogTarget::PackageTagged);
    ValidationFacts facts = validation_facts(state, inventoried, status, messages.message);
    return {status, std::move(messages.message), std::move(facts), std::move(messages.device_results)};
}
