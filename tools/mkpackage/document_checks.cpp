/*
 * Checks the documents a package folder carries and example documents its plugin writes, reading
 * each one as the framework does and appending errors and warnings to the caller's vector. Each
 * check reads the bytes with read_document_bytes and tests their encoding. It then runs scan, one
 * pass of the shared pull reader that tests well-formedness and the strict attribute values from
 * the rule tables. Only when that pass added no error does it hand the text to the framework's own
 * parser and judge the parsed fields. check_inventory_example can take the description that
 * check_package_xml fills, to test whether the example inventory would make the package
 * applicable.
 */
#include "document_checks.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <string_view>

#include "document_reader/text_encoding.h"
#include "document_reader/value_conversions.h"
#include "document_reader/xml_pull_reader.h"
#include "inventory/inventory_reader.h"
#include "package_update_elements/package_reader.h"
#include "pieconfig_reader.h"
#include "update/execution_reader.h"
#include "util/utf8.h"

namespace
{

// Errors carry a false warning flag; callers tell the two kinds apart only by that fourth member.
void error(std::vector<PackageProblem>& out, const std::string& file, const std::string& field, const std::string& what)
{
    out.push_back({file, field, what, false});
}

void warning(std::vector<PackageProblem>& out, const std::string& file, const std::string& field,
             const std::string& what)
{
    out.push_back({file, field, what, true});
}

// Turns a read error into a message; only the exact text strerror gives for ENOENT counts as
// absence, and any other error keeps its text after "cannot be read: ".
std::string missing_or(const std::string& err)
{
    return err == std::strerror(ENOENT) ? "is missing" : "cannot be read: " + err;
}

// The value rule the readers apply to an attribute; Text is taken as written.
enum class Rule { Text, StrictFlag, U64, U32, HexId };

// The four PCI identity attributes, shared by PCIInfo, DepPCIInfo and the inventory's Device; the
// function-local static is built once, on the first call.
const std::map<std::string, Rule>& hex_ids()
{
    static const std::map<std::string, Rule> rules{{"deviceID", Rule::HexId},
                                                   {"vendorID", Rule::HexId},
                                                   {"subDeviceID", Rule::HexId},
                                                   {"subVendorID", Rule::HexId}};
    return rules;
}

const std::map<std::string, Rule>& os_rules()
{
    static const std::map<std::string, Rule> rules{{"preinstallationEnvironment", Rule::StrictFlag},
                                                   {"suiteMask", Rule::U32}};
    return rules;
}

// Attributes of package.xml that the reader refuses to guess: one invalid
// value rejects the whole description.
const std::map<std::string, Rule>* package_rules(std::string_view element)
{
    // Keyed by element name, not path, so an element of that name anywhere in the document is
    // checked. The caller's lambda keeps ActivationRules content out.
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
    auto it = rules.find(std::string(element));
    return it == rules.end() ? nullptr : &it->second;
}

// Unlike package_rules, the inventory's rules are keyed by the full element path, so only these
// two elements directly under the root are checked.
const std::map<std::string, Rule>* inventory_rules(std::string_view path)
{
    if (path == "/SVMInventory/Device")
        return &hex_ids();
    if (path == "/SVMInventory/OperatingSystem")
        return &os_rules();
    return nullptr;
}

// The same test normalize_hex_id makes, without its printed complaint.
bool is_hex_id(std::string_view text)
{
    // Only a lower-case "0x" prefix is dropped; "0X1A" keeps its "X" and fails the digit test. A
    // bare "0x" leaves nothing and fails.
    if (text.substr(0, 2) == "0x")
        text.remove_prefix(2);
    if (text.empty())
        return false;
    for (char c : text)
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return false;
    // Leading zeros do not count toward the 16-digit limit: twenty zeros followed by "1" passes
    // (one significant digit), and an all-zero text gives npos and passes.
    const auto digits = text.find_first_not_of('0');
    return digits == std::string_view::npos || text.size() - digits <= 16;
}

// Returns an empty string when the value obeys its rule, else a message quoting it; Text values
// are never faulted.
std::string value_problem(Rule rule, std::string_view value)
{
    const std::string v = "\"" + std::string(value) + "\"";
    switch (rule) {
    case Rule::StrictFlag:
        return parse_strict_flag(value) ? "" : v + " is not \"true\" or \"false\"";
    case Rule::U64:
        return parse_u64(value) ? "" : v + " is not a decimal number";
    case Rule::U32:
        return parse_u32(value) ? "" : v + " is not a decimal number below 2^32";
    case Rule::HexId:
        return is_hex_id(value) ? "" : v + " is not a hexadecimal identity (the framework would read 0x0000)";
    case Rule::Text:
        break;
    }
    return "";
}

// Drops the path's leading "/" and adds "@attribute": "/SoftwareComponent/Device" with
// "componentID" gives "SoftwareComponent/Device@componentID". An empty path stays empty.
std::string field_of(const std::string& element_path, std::string_view attribute = {})
{
    std::string f = element_path.empty() ? element_path : element_path.substr(1);
    if (!attribute.empty())
        f += "@" + std::string(attribute);
    return f;
}

// What one pass of the shared pull reader found in a document.
struct Scan {
    bool well_formed = true;
    std::string root;
    // A later text event under the same path overwrites the earlier one.
    std::map<std::string, std::string> texts; // character data by element path (the last one)
};

// Walks `text` with the framework's pull reader, checks every attribute that
// `rules_for(path, name)` names, and reports a reader error as one problem.
template <typename RulesFor>
Scan scan(std::string_view text, const std::string& file, RulesFor rules_for, std::vector<PackageProblem>& out)
{
    Scan s;
    XmlPullReader reader(text);
    // Keys are field plus message, so many elements with the same bad value yield one problem,
    // while different bad values at one field are each reported.
    std::set<std::string> reported;
    for (;;) {
        const auto event = reader.next();
        if (event == XmlPullReader::Event::EndOfDocument)
            break;
        // Reading stops at the first reader error, so attributes after it are never checked.
        if (event == XmlPullReader::Event::Error) {
            error(out, file, "XML", "not well-formed: " + reader.error());
            s.well_formed = false;
            break;
        }
        if (event == XmlPullReader::Event::Text)
            s.texts[reader.element_path()] = std::string(reader.value());
        if (event != XmlPullReader::Event::StartElement)
            continue;
        // The root is the name of the first start element seen.
        if (s.root.empty())
            s.root = std::string(reader.name());
        const std::map<std::string, Rule>* rules = rules_for(reader.element_path(), reader.name());
        std::string_view name, value;
        // Attributes of elements without a rule table are not walked at all.
        while (rules && reader.next_attribute(&name, &value)) {
            auto rule = rules->find(std::string(name));
            if (rule == rules->end())
                continue;
            const std::string what = value_problem(rule->second, value);
            const std::string field = field_of(reader.element_path(), name);
            if (!what.empty() && reported.insert(field + what).second)
                error(out, file, field, what);
        }
    }
    return s;
}

// Version texts are compared token by token at ".", "_" and "-"; anything
// else makes an order nobody meant.
std::string version_problem(const std::string& version)
{
    // An empty version is an error of its own; otherwise every character must be a letter, digit,
    // ".", "_" or "-".
    if (version.empty())
        return "missing: installed versions are compared with it";
    for (char c : version)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_' && c != '-')
            return "\"" + version + "\" is not a version (letters and digits separated by \".\", \"_\" or \"-\")";
    return "";
}

// stat follows links, so a link to an executable file passes; any one of the three execute bits is
// enough. why is set only when false is returned.
bool is_executable_file(const std::string& path, std::string* why)
{
    struct stat st {
    };
    if (::stat(path.c_str(), &st) != 0)
        *why = "is missing";
    else if (!S_ISREG(st.st_mode))
        *why = "is not a regular file";
    else if ((st.st_mode & 0111) == 0)
        *why = "is not executable";
    else
        return true;
    return false;
}

// The program a command starts: its first word, after the framework cut the
// command at a redirection.
std::string program_of(std::string command)
{
    // Cuts at the first token found, tried in this order, then takes the first
    // whitespace-delimited word: "  run.sh --all > out.txt" gives "run.sh". A command of only
    // blanks gives "".
    for (const char* token : {">", ">>", "|"})
        if (auto at = command.find(token); at != std::string::npos) {
            command.resize(at);
            break;
        }
    const auto start = command.find_first_not_of(" \t\r\n\f\v");
    if (start == std::string::npos)
        return "";
    // When the word runs to the end, find_first_of gives npos and substr clamps the length to the
    // rest of the text.
    return command.substr(start, command.find_first_of(" \t\r\n\f\v", start) - start);
}

std::string upper(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

} // namespace

bool check_package_xml(const std::string& folder, std::vector<PackageProblem>& out, PackageDescription* description)
{
    const std::string file = "package.xml";
    std::string err;
    const auto bytes = read_document_bytes(folder + "/" + file, &err);
    if (!bytes) {
        error(out, file, "file", missing_or(err));
        return false;
    }
    // Past the end it returns 0x100, which matches no byte, so files shorter than a mark never
    // count as marked.
    const auto b = [&](size_t i) { return i < bytes->size() ? static_cast<unsigned char>((*bytes)[i]) : 0x100u; };
    const bool marked = (b(0) == 0xFF && b(1) == 0xFE) || (b(0) == 0xFE && b(1) == 0xFF);
    if (!marked) {
        // Without a byte-order mark, bytes that utf16_decoding_keeps accepts but that hold a NUL
        // are refused. Accepted bytes without a NUL, or bytes that start with the UTF-8 mark EF BB
        // BF, draw the UTF-8 warning; anything else draws the warning for unmarked UTF-16.
        if (utf16_decoding_keeps(*bytes) && bytes->find('\0') != std::string::npos) {
            error(out, file, "encoding",
                  "UTF-16 without a byte-order mark must begin with \"<\"; start the file with the mark FF FE");
            return false;
        }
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
            if (path.rfind("/SoftwareComponent/ActivationRules", 0) == 0)
                return nullptr;
            return package_rules(name);
        },
        out);
    // Any error naming package.xml in out counts, including ones already there before this call;
    // the encoding notes above are warnings and do not.
    for (const auto& p : out)
        values_ok = values_ok && (p.file != file || p.warning);
    if (!s.well_formed || !values_ok)
        return false;
    if (s.root != "SoftwareComponent") {
        error(out, file, s.root.empty() ? "root" : s.root,
              "the root element must be SoftwareComponent, the framework reads nothing else");
        return false;
    }

    // Reached only after scan found no bad value, since the framework's reader rejects the whole
    // description for one.
    PackageDescription d = parse_package_description(text);
    if (!d.is_populated) {
        error(out, file, "SoftwareComponent", "holds nothing the framework reads");
        return false;
    }
    // From here on, problems are reported but the function still returns true and fills
    // *description; callers must look at out for errors.
    if (const std::string v = version_problem(d.vendorVersion); !v.empty())
        error(out, file, "SoftwareComponent@vendorVersion", v);
    if (d.releaseID.empty())
        warning(out, file, "SoftwareComponent@releaseID", "missing: the logs name the package by it");
    if (d.ComponentType.value.empty())
        warning(out, file, "SoftwareComponent/ComponentType@value",
                "missing: the validation report compares it with the installed application's componentType");
    if (d.devices.empty())
        error(out, file, "SoftwareComponent/SupportedDevices", "no Device: the package applies to no machine");
    // Device positions in field names start at 1, as in XPath.
    for (size_t i = 0; i < d.devices.size(); ++i) {
        const Device& dev = d.devices[i];
        const std::string field = "SoftwareComponent/SupportedDevices/Device[" + std::to_string(i + 1) + "]";
        if (!dev.has_pci_info && dev.componentID == 0 && dev.uniqueIdentifiers.empty())
            error(out, file, field, "neither PCIInfo, componentID nor uniqueIdentifiers: it matches no device");
        if (dev.displays.empty())
            warning(out, file, field + "/Display", "missing: the device has no name in the reports");
        // Only a named image is looked for, and only relative to the package folder.
        const std::string& image = dev.payload_image.filename;
        struct stat st {
        };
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
            // is_hex_id accepts a "0x" prefix, so the prefix is refused separately: "0x0A1B" is an
            // error, while "0a1b" passes here and draws the lower-case warning.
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

void check_pieconfig_xml(const std::string& folder, std::vector<PackageProblem>& out, bool* redfish_rollback)
{
    const std::string file = "PIEConfig.xml";
    std::string err;
    const auto bytes = read_document_bytes(folder + "/" + file, &err);
    if (!bytes) {
        error(out, file, "file", missing_or(err));
        return;
    }
    // Without a parsed configuration nothing else can be checked, and *redfish_rollback stays as
    // the caller set it.
    const auto config = parse_installer_configuration(*bytes, &err);
    if (!config) {
        error(out, file, "XML", "not well-formed: " + err);
        return;
    }
    *redfish_rollback = config->RedfishRollbackRequired;

    // Each program name is judged once, so several commands starting the same program give at most
    // one problem.
    std::set<std::string> programs_seen;
    const auto program = [&](const std::string& field, const std::string& command) {
        const std::string name = program_of(command);
        if (name.empty() || !programs_seen.insert(name).second)
            return;
        std::string why;
        // A name with a "/" or a dot entry could reach outside l64, so it is refused before the
        // file is looked up.
        if (name.find('/') != std::string::npos || name == "." || name == "..")
            error(out, file, field, "\"" + name + "\" is not a plain file name of l64");
        else if (!is_executable_file(folder + "/l64/" + name, &why))
            error(out, file, field, "names l64/" + name + ", which " + why);
    };
    const auto plugin = [&](const PluginConfig& p, const std::string& kind, bool update) {
        const std::string at = "Plugin[" + kind + "]";
        // A plugin equal to a default-constructed PluginConfig counts as absent; the message names
        // what the reader looked for.
        if (p == PluginConfig{}) {
            error(out, file, at,
                  update ? "missing: no Plugin with a description other than \"Inventory\""
                         : "missing: no Plugin with description \"Inventory\"");
            return;
        }
        // A timeout of 0 is all the code sees here; per the message, it also covers a non-decimal
        // text.
        if (p.timeout == 0)
            error(out, file, at + "@timeout", "0 or not a decimal number: the plugin would be killed at once");
        if (!p.Startfile.empty())
            program(at + "/Startfile", p.Startfile);
        if (p.CliToFile.Command.empty() || p.CliToFile.Output.empty())
            error(out, file, at + "/CliToFile",
                  "needs a Command and an Output: the framework runs that command and reads that file");
        else
            program(at + "/CliToFile/Command", p.CliToFile.Command);
        // An empty CliToStdout command gives an empty program name, which program skips.
        program(at + "/CliToStdout/Command", p.CliToStdout);
        // The forced-update commands below are checked only for the execution plugin.
        if (!update)
            return;
        if (p.CliforceToFile.Command.empty())
            warning(out, file, at + "/CliforceToFile", "missing: a forced update (-f) runs no command and fails");
        else
            program(at + "/CliforceToFile/Command", p.CliforceToFile.Command);
        program(at + "/CliforceToStdout/Command", p.CliforceToStdout);
    };
    plugin(config->inventory_plugin, "Inventory", false);
    plugin(config->execution_plugin, "Execution", true);
}

void check_inventory_example(const std::string& path, const PackageDescription* package,
                             std::vector<PackageProblem>& out)
{
    std::string err;
    const auto bytes = read_document_bytes(path, &err);
    if (!bytes) {
        error(out, path, "file", "cannot be read: " + err);
        return;
    }
    // Refused before scanning, since the framework reads inventory only as UTF-8.
    if (!util::is_valid_utf8(*bytes)) {
        error(out, path, "encoding", "not UTF-8: the framework reads the inventory as UTF-8 only");
        return;
    }
    // Any problem scan adds here is an error, so a change in count is enough to stop before the
    // framework's parser.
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
    if (!doc->result)
        warning(out, path, "SVMInventory/SPStatus@result", "not \"true\": the inventory counts as failed");
    // With no device there is nothing to match, so the package comparison is skipped too.
    if (doc->devices.empty()) {
        warning(out, path, "SVMInventory/Device", "none: the package would not be applicable");
        return;
    }
    for (size_t i = 0; i < doc->devices.size(); ++i)
        if (doc->devices[i].application.version.empty())
            warning(out, path, "SVMInventory/Device[" + std::to_string(i + 1) + "]/Application@version",
                    "missing: the installed version is compared with the package's");
    // Without a readable package.xml the inventory is checked only on its own.
    if (!package)
        return;
    // The matching of the installed-version step: component number, or the
    // four PCI identities compared without regard to case.
    bool matched = false;
    // One match between any inventory device and any package device is enough, either by
    // componentID or by one PCIInfo whose four identities agree after upper-casing.
    for (const InventoryDevice& inv : doc->devices)
        for (const Device& dev : package->devices) {
            matched = matched || inv.componentID == dev.componentID;
            for (const PCIInfo& pci : dev.pci_infos)
                matched = matched ||
                          (upper(pci.deviceID) == upper(inv.deviceID) && upper(pci.vendorID) == upper(inv.vendorID) &&
                           upper(pci.subDeviceID) == upper(inv.subDeviceID) &&
                           upper(pci.subVendorID) == upper(inv.subVendorID));
        }
    if (!matched)
        warning(out, path, "SVMInventory/Device",
                "none matches a SupportedDevices entry of package.xml: the package would not be applicable");
    // Only the first operating system of the inventory is compared, against every osVendor the
    // package lists; either list being empty skips the test.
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
        // One event decides the encoding: a text that fails at its very first event is decoded as
        // UTF-16 and read again.
        XmlPullReader first(text);
        if (first.next() == XmlPullReader::Event::Error)
            text = decode_utf16_text(*bytes);
    }
    // No attribute rules apply to execution documents, so scan only tests well-formedness and the
    // root and gathers texts.
    const Scan s = scan(
        text, path, [](const std::string&, std::string_view) { return nullptr; }, out);
    if (!s.well_formed)
        return;
    if (s.root != "SVMExecution") {
        error(out, path, s.root.empty() ? "root" : s.root, "the root element must be SVMExecution");
        return;
    }
    const ExecutionDocument doc = parse_execution_document(*bytes);
    // A document without devices is judged by its overall result; with devices, each device's
    // result is judged and the overall one is not.
    if (doc.devices.empty()) {
        if (!doc.result)
            warning(out, path, "SVMExecution/SPStatus@result", "not \"true\": the update counts as failed");
    } else {
        for (size_t i = 0; i < doc.devices.size(); ++i)
            if (!doc.devices[i].result)
                warning(out, path, "SVMExecution/Device[" + std::to_string(i + 1) + "]/Application/SPStatus@result",
                        "not \"true\": the update of this device counts as failed");
    }
    // Uses the last text scan saw under that path; a text other than "0" or "1" draws a warning,
    // and a missing element draws none.
    if (auto r = s.texts.find("/SVMExecution/RebootRequired");
        r != s.texts.end() && r->second != "0" && r->second != "1")
        warning(out, path, "SVMExecution/RebootRequired", "\"" + r->second + "\": only the text 1 asks for a reboot");
}
