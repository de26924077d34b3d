/*
 * Checks example plugin outputs against what the framework expects. The inventory document is read
 * as UTF-8 and, given a parsed package.xml, compared with its devices and operating systems. The
 * execution document is read as UTF-8, or else as UTF-16. Each check scans the text for
 * well-formedness and value rules and requires the proper root element. It then parses the text
 * with the framework's reader and warns where the result would make the package inapplicable or
 * the run count as failed.
 */
#include "mkpackage/check_scan.h"
#include "mkpackage/document_checks.h"
#include "qr_context_evaluator/document_reader/text_encoding.h"
#include "qr_context_evaluator/inventory/inventory_reader.h"
#include "qr_context_evaluator/update/execution_reader.h"
#include "util/utf8.h"

using namespace doc_checks;

namespace
{

// Rules are chosen by full element path, so only Device and OperatingSystem directly under
// SVMInventory get value checks.
const std::map<std::string, Rule>* inventory_rules(std::string_view path)
{
    if (path == "/SVMInventory/Device")
        return &hex_ids();
    if (path == "/SVMInventory/OperatingSystem")
        return &os_rules();
    return nullptr;
}

} // namespace

void check_inventory_example(const std::string& path, const PackageDescription* package,
                             std::vector<PackageProblem>& out)
{
    std::string err;
    const auto bytes = read_document_bytes(path, &err);
    if (!bytes) {
        error(out, path, "file", "cannot be read: " + err);
        return;
    }
    if (!util::is_valid_utf8(*bytes)) {
        error(out, path, "encoding", "not UTF-8: the framework reads the inventory as UTF-8 only");
        return;
    }
    // Any problem the scan adds, warning or error, ends the check, since nothing else adds to out
    // between here and the test below.
    const size_t before = out.size();
    const Scan s = scan(
        *bytes, path, [](const std::string& p, std::string_view) { return inventory_rules(p); }, out);
    if (!s.well_formed || out.size() != before)
        return;
    if (s.root != "SVMInventory") {
        error(out, path, s.root.empty() ? "root" : s.root, "the root element must be SVMInventory");
        return;
    }
    const auto doc = parse_inventory_document(*bytes, &err);
    if (!doc) {
        error(out, path, "SVMInventory", err);
        return;
    }
    // A failed result only warns; the device checks still run.
    if (!doc->result)
        warning(out, path, "SVMInventory/SPStatus@result", "not \"true\": the inventory counts as failed");
    // With no devices there is nothing to match against package.xml, so the package comparison is
    // skipped as well.
    if (doc->devices.empty()) {
        warning(out, path, "SVMInventory/Device", "none: the package would not be applicable");
        return;
    }
    for (size_t i = 0; i < doc->devices.size(); ++i)
        if (doc->devices[i].application.version.empty())
            warning(out, path, "SVMInventory/Device[" + std::to_string(i + 1) + "]/Application@version",
                    "missing: the installed version is compared with the package's");
    // A null package means no parsed package.xml; the device and operating-system comparisons need
    // one.
    if (!package)
        return;
    // The device test of the framework's validation (device_matches in
    // validation_stages.cpp): the four PCI identities compared without regard
    // to case, else the unique identifier when either side has no component
    // number (0), else the component numbers.
    const auto device_matches = [](const Device& dev, const InventoryDevice& inv) {
        for (const PCIInfo& pci : dev.pci_infos)
            if (upper(pci.deviceID) == upper(inv.deviceID) && upper(pci.vendorID) == upper(inv.vendorID) &&
                upper(pci.subDeviceID) == upper(inv.subDeviceID) && upper(pci.subVendorID) == upper(inv.subVendorID))
                return true;
        if (dev.componentID == 0 || inv.componentID == 0)
            return !dev.uniqueIdentifiers.empty() && dev.uniqueIdentifiers == inv.uniqueIdentifier;
        return dev.componentID == inv.componentID;
    };
    // One matching pair of inventory device and package device is enough; matched stays true once
    // set.
    bool matched = false;
    for (const InventoryDevice& inv : doc->devices)
        for (const Device& dev : package->devices)
            matched = matched || device_matches(dev, inv);
    if (!matched)
        warning(out, path, "SVMInventory/Device",
                "none matches a SupportedDevices entry of package.xml: the package would not be applicable");
    // Only the first inventory operating system is compared, by exact osVendor text, and only when
    // both sides list one.
    if (!doc->operating_systems.empty() && !package->supported_operating_systems.empty()) {
        bool vendor = false;
        for (const OperatingSystem& os : package->supported_operating_systems)
            vendor = vendor || os.osVendor == doc->operating_systems.front().osVendor;
        if (!vendor)
            warning(out, path, "SVMInventory/OperatingSystem@osVendor",
                    "\"" + doc->operating_systems.front().osVendor +
                        "\" is not an osVendor of package.xml: the package would not be applicable");
    }
}

void check_execution_example(const std::string& path, std::vector<PackageProblem>& out)
{
    std::string err;
    const auto bytes = read_document_bytes(path, &err);
    if (!bytes) {
        error(out, path, "file", "cannot be read: " + err);
        return;
    }
    // As the framework does: UTF-8 first, UTF-16 when the very first event fails.
    std::string text = *bytes;
    {
        XmlPullReader first(text);
        // Only the first event decides; a document that fails later in UTF-8 is not retried as
        // UTF-16.
        if (first.next() == XmlPullReader::Event::Error)
            text = decode_utf16_text(*bytes);
    }
    const Scan s = scan(
        text, path, [](const std::string&, std::string_view) { return nullptr; }, out);
    if (!s.well_formed)
        return;
    if (s.root != "SVMExecution") {
        error(out, path, s.root.empty() ? "root" : s.root, "the root element must be SVMExecution");
        return;
    }
    const ExecutionDocument doc = parse_execution_document(*bytes);
    // Without devices the overall SPStatus result is checked; with devices each device's result
    // is, and the overall one is not.
    if (doc.devices.empty()) {
        if (!doc.result)
            warning(out, path, "SVMExecution/SPStatus@result", "not \"true\": the update counts as failed");
    } else {
        for (size_t i = 0; i < doc.devices.size(); ++i)
            if (!doc.devices[i].result)
                warning(out, path, "SVMExecution/Device[" + std::to_string(i + 1) + "]/Application/SPStatus@result",
                        "not \"true\": the update of this device counts as failed");
    }
    // An absent RebootRequired is accepted; any text other than "0" or "1", such as "yes", warns.
    if (auto r = s.texts.find("/SVMExecution/RebootRequired");
        r != s.texts.end() && r->second != "0" && r->second != "1")
        warning(out, path, "SVMExecution/RebootRequired", "\"" + r->second + "\": only the text 1 asks for a reboot");
}
