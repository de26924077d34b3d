/*
 * Checks a package folder's package.xml before it is packed. It reads the bytes, judges their
 * encoding, decodes them as UTF-16 text and scans them against per-element attribute rules, then
 * parses the description and reports what the framework would miss or misread. Errors and warnings
 * go into `out`, tagged with the file name and a field path. Only a scan with no errors for this
 * file, a SoftwareComponent root and a populated description lead to the deeper checks. True means
 * the description was parsed and handed to the caller, even when those later checks added errors.
 */
#include <sys/stat.h>

#include <cctype>

#include "mkpackage/check_scan.h"
#include "mkpackage/document_checks.h"
#include "qr_context_evaluator/document_reader/text_encoding.h"
#include "qr_context_evaluator/document_reader/value_conversions.h"
#include "qr_context_evaluator/package_update_elements/package_reader.h"

using namespace doc_checks;

namespace
{

// Attributes of package.xml that the reader refuses to guess: one invalid
// value rejects the whole description.
const std::map<std::string, Rule>* package_rules(std::string_view element)
{
    // Keyed by element name only, so an element of that name is checked wherever it appears,
    // except below ActivationRules, which the caller filters out; built once on the first call.
    static const std::map<std::string, std::map<std::string, Rule>> rules{
        {"SoftwareComponent",
         {{"size", Rule::U64},
          {"rebootRequired", Rule::StrictFlag},
          {"containerPowerCycleRequired", Rule::StrictFlag},
          {"supportsSelectiveUpdate", Rule::StrictFlag},
          {"disableSupportedSystemDisplay", Rule::StrictFlag}}},
        {"Device", {{"componentID", Rule::U64}}},
        {"RollbackInformation", {{"rollbackTimeout", Rule::U32}, {"impactsTPMmeasurements", Rule::StrictFlag}}},
        {"Image", {{"skip", Rule::StrictFlag}}},
        {"Dependency", {{"componentID", Rule::U64}, {"rebootToContinue", Rule::StrictFlag}}},
        {"SoftDependency", {{"componentID", Rule::U64}, {"rebootToContinue", Rule::StrictFlag}}},
        {"OperatingSystem", os_rules()},
        {"DepOperatingSystem", os_rules()},
        {"FMPWrapperInformation", {{"digitalSignature", Rule::StrictFlag}}},
        {"Inventory", {{"supported", Rule::StrictFlag}}},
        {"Update", {{"supported", Rule::StrictFlag}, {"rollback", Rule::StrictFlag}}},
        {"PCIInfo", hex_ids()},
        {"DepPCIInfo", hex_ids()},
    };
    // An element with no entry gets nullptr, meaning its attributes carry no value rules.
    auto it = rules.find(std::string(element));
    return it == rules.end() ? nullptr : &it->second;
}

// Version texts are compared token by token at ".", "_" and "-"; anything
// else makes an order nobody meant.
std::string version_problem(const std::string& version)
{
    // Returns the empty string when the version passes; callers test for emptiness.
    if (version.empty())
        return "missing: installed versions are compared with it";
    // For example "1.02.3-A01" passes, while "1.2 beta" fails at the space and "1,2" at the comma.
    for (char c : version)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_' && c != '-')
            return "\"" + version + "\" is not a version (letters and digits separated by \".\", \"_\" or \"-\")";
    return "";
}

} // namespace

bool check_package_xml(const std::string& folder, std::vector<PackageProblem>& out, PackageDescription* description)
{
    const std::string file = "package.xml";
    const auto bytes = read_folder_document(folder, file, out);
    if (!bytes)
        return false;
    // Reads byte i as 0..255, or 0x100 past the end, a value no comparison below matches, so a
    // file of one byte or none counts as unmarked.
    const auto b = [&](size_t i) { return i < bytes->size() ? static_cast<unsigned char>((*bytes)[i]) : 0x100u; };
    // FF FE or FE FF as the first two bytes is a UTF-16 byte-order mark; marked files skip every
    // encoding diagnostic.
    const bool marked = (b(0) == 0xFF && b(1) == 0xFE) || (b(0) == 0xFE && b(1) == 0xFF);
    if (!marked) {
        // An error, and the end of checking, when utf16_decoding_keeps holds for the bytes and
        // they also contain a NUL byte.
        if (utf16_decoding_keeps(*bytes) && bytes->find('\0') != std::string::npos) {
            error(out, file, "encoding",
                  "UTF-16 without a byte-order mark must begin with \"<\"; start the file with the mark FF FE");
            return false;
        }
        // Either branch only warns and checking goes on; EF BB BF is the UTF-8 byte-order mark.
        if (utf16_decoding_keeps(*bytes) || (b(0) == 0xEF && b(1) == 0xBB && b(2) == 0xBF))
            warning(out, file, "encoding",
                    "UTF-8 text: the framework reads it, but packages carry UTF-16 with a byte-order mark");
        else
            warning(out, file, "encoding", "UTF-16 without a byte-order mark");
    }
    const std::string text = decode_utf16_text(*bytes);
    bool values_ok = true;
    const Scan s = scan(
        text, file,
        [](const std::string& path, std::string_view name) -> const std::map<std::string, Rule>* {
            // rfind at position 0 is a prefix test: every element under
            // /SoftwareComponent/ActivationRules is scanned without value rules.
            if (path.rfind("/SoftwareComponent/ActivationRules", 0) == 0)
                return nullptr;
            return package_rules(name);
        },
        out);
    // Counts every non-warning problem recorded for package.xml, including any added before this
    // scan, not only the scan's own.
    for (const auto& p : out)
        values_ok = values_ok && (p.file != file || p.warning);
    if (!s.well_formed || !values_ok)
        return false;
    if (s.root != "SoftwareComponent") {
        error(out, file, s.root.empty() ? "root" : s.root,
              "the root element must be SoftwareComponent, the framework reads nothing else");
        return false;
    }

    PackageDescription d = parse_package_description(text);
    if (!d.is_populated) {
        error(out, file, "SoftwareComponent", "holds nothing the framework reads");
        return false;
    }
    if (const std::string v = version_problem(d.vendorVersion); !v.empty())
        error(out, file, "SoftwareComponent@vendorVersion", v);
    if (d.releaseID.empty())
        warning(out, file, "SoftwareComponent@releaseID", "missing: the logs name the package by it");
    if (d.ComponentType.value.empty())
        warning(out, file, "SoftwareComponent/ComponentType@value",
                "missing: the validation report compares it with the installed application's componentType");
    if (d.devices.empty())
        error(out, file, "SoftwareComponent/SupportedDevices", "no Device: the package applies to no machine");
    for (size_t i = 0; i < d.devices.size(); ++i) {
        const Device& dev = d.devices[i];
        const std::string field = "SoftwareComponent/SupportedDevices/Device[" + std::to_string(i + 1) + "]";
        // componentID 0 counts as absent, so a device needs PCI data, a non-zero componentID or a
        // unique identifier to match anything.
        if (!dev.has_pci_info && dev.componentID == 0 && dev.uniqueIdentifiers.empty())
            error(out, file, field, "neither PCIInfo, componentID nor uniqueIdentifiers: it matches no device");
        if (dev.displays.empty())
            warning(out, file, field + "/Display", "missing: the device has no name in the reports");
        const std::string& image = dev.payload_image.filename;
        struct stat st {
        };
        // The image is looked for relative to the package folder; only a failing stat warns, so a
        // directory of that name passes.
        if (!image.empty() && ::stat((folder + "/" + image).c_str(), &st) != 0)
            warning(out, file, field + "/PayloadConfiguration/Image@filename",
                    "\"" + image + "\" is not in the folder");
    }
    if (d.brands.empty())
        warning(out, file, "SoftwareComponent/SupportedSystems", "no Brand: the package applies to every system");
    for (const Brand& brand : d.brands)
        for (const Model& model : brand.models) {
            const std::string field = "SoftwareComponent/SupportedSystems/Brand/Model@systemID";
            std::string id = model.systemID;
            // For example "0A1B" passes, "0a1b" passes this test and warns below, and "" or
            // "0x0A1B" is an error.
            if (id.empty() || !is_hex_id(id) || id.substr(0, 2) == "0x")
                error(out, file, field,
                      "\"" + id + "\" is not a system identifier (hexadecimal digits without 0x, such as 0A1B)");
            else if (upper(id) != id)
                warning(out, file, field,
                        "\"" + id + "\" has lower-case letters: machines report their identifier in upper case");
        }
    for (const OperatingSystem& os : d.supported_operating_systems)
        if (os.osVendor.empty())
            warning(out, file, "SoftwareComponent/SupportedOperatingSystems/OperatingSystem@osVendor",
                    "missing: it must equal the osVendor of the machine's inventory");
    *description = std::move(d);
    return true;
}
