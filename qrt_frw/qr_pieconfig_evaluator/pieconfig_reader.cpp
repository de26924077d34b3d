/*
 * Reads PIEConfig.xml into an InstallerConfiguration by pulling XML events. Text events keep the
 * latest text, start events read attributes into pending plugin, message, feature and commandLine
 * state, and end events move that text and state into place. Plugins and features reach the result
 * only when a Plugins or FeatureSet element ends. When the first pass fails, the bytes must be
 * valid UTF-8; every EF BB BF sequence is then removed and a fresh pass reads the cleaned text.
 */
#include "qr_pieconfig_evaluator/pieconfig_reader.h"

#include "qr_context_evaluator/document_reader/text_encoding.h"
#include "qr_context_evaluator/document_reader/value_conversions.h"
#include "qr_context_evaluator/document_reader/xml_pull_reader.h"
#include "util/utf8.h"

namespace
{

using Event = XmlPullReader::Event;
using std::string_view;

// State of one reading pass. Data is collected while elements end: the
// current text is the most recent non-blank character data, whichever
// element it belonged to.
struct Pass {
    // The result, copied out only after a successful pass.
    InstallerConfiguration config;
    std::string text;
    // The Plugin being read; it is reset when its Plugin element ends.
    PluginConfig plugin;
    // The Command and Output pair of a CliToFile or CliforceToFile element. Command fills it and
    // Output completes and then clears it.
    CommandWithOutput pending_output;
    // The commandLine attributes, held until commandLine ends and then handed to the current
    // feature.
    std::string pending_value;
    std::string pending_separator;
    FeatureConfig feature;
    // The id of the Message being read, used when that Message ends.
    uint32_t message_id = 0;
    // Collected until Plugins / FeatureSet end.
    PluginConfig inventory_plugin;
    // Every non-"Inventory" Plugin overwrites this, so the last such Plugin wins.
    PluginConfig execution_plugin;
    // Indexed like `kFeatureNames`; a later Feature with the same name replaces an earlier one.
    FeatureConfig slots[5];

    void start(XmlPullReader& r);
    void end(string_view name, string_view parent);
};

// The order must match both `slots` and the assignments at the end of FeatureSet.
constexpr string_view kFeatureNames[5] = {"ExtractDrivers", "InstallDriversOnly", "InstallPath", "DisableForceUpdate",
                                          "SelectiveUpdate"};

// Only the attributes of the four elements named here are read; any other element's attributes are
// ignored.
void Pass::start(XmlPullReader& r)
{
    string_view name = r.name();
    string_view n, v;
    if (name == "Plugin") {
        while (r.next_attribute(&n, &v)) {
            if (n == "description")
                plugin.description.assign(v);
            else if (n == "timeout")
                plugin.timeout = parse_lenient_u64(v);
            else
                plugin.type = parse_lenient_u64(v);
        }
    } else if (name == "Message") {
        message_id = 0; // a message without id gets 0, not the previous one's
        while (r.next_attribute(&n, &v))
            if (n == "id")
                message_id = parse_lenient_u32(v);
    } else if (name == "Feature") {
        while (r.next_attribute(&n, &v))
            if (n == "name")
                feature.name.assign(v);
    } else if (name == "commandLine") {
        // Any commandLine attribute other than "value" is taken as the separator, the last one
        // read winning.
        while (r.next_attribute(&n, &v)) {
            if (n == "value")
                pending_value.assign(v);
            else
                pending_separator.assign(v);
        }
    }
}

// `text` is never cleared, so an element with no text of its own takes the text of an earlier
// element. For example, an empty `<Startfile/>` after `<OperatingSystem>Linux</OperatingSystem>`
// sets Startfile to "Linux".
void Pass::end(string_view name, string_view parent)
{
    if (name == "Startfile") {
        plugin.Startfile = text;
    } else if (name == "OperatingSystem") {
        config.OperatingSystem = text;
    } else if (name == "CopyRequired") {
        // Only the exact text "0" clears the default; "false" or " 0" leaves CopyRequired true.
        if (text == "0")
            config.CopyRequired = false;
    } else if (name == "RebootRequired") {
        if (text == "1")
            config.RebootRequired = true;
    } else if (name == "RedfishRollbackRequired") {
        if (text == "1")
            config.RedfishRollbackRequired = true;
    } else if (name == "Command") {
        // A Command under CliToStdout or CliforceToStdout is stored at once; under any other
        // parent it waits in `pending_output` for its Output.
        if (parent == "CliToStdout")
            plugin.CliToStdout = text;
        else if (parent == "CliforceToStdout")
            plugin.CliforceToStdout = text;
        else
            pending_output.Command = text;
    } else if (name == "Output") {
        pending_output.Output = text;
        // A pair whose parent is neither file element is dropped, and the reset keeps its Command
        // from leaking into the next pair.
        if (parent == "CliToFile")
            plugin.CliToFile = pending_output;
        else if (parent == "CliforceToFile")
            plugin.CliforceToFile = pending_output;
        pending_output = {};
    } else if (name == "Module") {
        plugin.modules.push_back(text);
    } else if (name == "Message") {
        plugin.messages.emplace_back(message_id, text);
    } else if (name == "Plugin") {
        // The description must equal "Inventory" exactly; any other text, including another letter
        // case, makes the Plugin the execution plugin.
        if (plugin.description == "Inventory")
            inventory_plugin = std::move(plugin);
        else
            execution_plugin = std::move(plugin);
        plugin = {};
    } else if (name == "commandLine") {
        feature.value = std::move(pending_value);
        feature.valueSeperator = std::move(pending_separator);
        pending_value.clear();
        pending_separator.clear();
    } else if (name == "Feature") {
        // A Feature whose name is not one of the five is dropped; the reset keeps its name from
        // carrying into the next Feature.
        for (size_t i = 0; i < 5; ++i)
            if (feature.name == kFeatureNames[i])
                slots[i] = feature;
        feature = {};
    } else if (name == "Plugins") {
        // The collected plugins are not reset here, so a second Plugins element copies them again
        // along with any added since.
        config.inventory_plugin = inventory_plugin;
        config.execution_plugin = execution_plugin;
    } else if (name == "FeatureSet") {
        config.extract_drivers = slots[0];
        config.install_drivers_only = slots[1];
        config.install_path = slots[2];
        config.disable_force_update = slots[3];
        config.selective_update = slots[4];
    }
}

// One pass over the text; nullopt with *err = the reader's error.
std::optional<InstallerConfiguration> read_pass(string_view text, std::string* err)
{
    // Each pass starts from a fresh Pass, so the second pass inherits nothing from the failed
    // first one.
    Pass pass;
    XmlPullReader reader(text);
    const PullEnd end = pull_events(reader, {}, [&](Event e) {
        if (e == Event::Text)
            pass.text.assign(reader.value());
        else if (e == Event::StartElement)
            pass.start(reader);
        else if (e == Event::EndElement)
            pass.end(reader.name(), reader.parent_name());
        return true; // whitespace, CDATA, comments, processing instructions
    });
    // Only a failed end is an error; any other end returns what was collected.
    if (end == PullEnd::Failed) {
        *err = reader.error();
        return std::nullopt;
    }
    return std::move(pass.config);
}

} // namespace

// The first pass reads the bytes as given. When it fails, its error is replaced by the second
// pass's result or by the UTF-8 message.
std::optional<InstallerConfiguration> parse_installer_configuration(std::string_view bytes, std::string* err)
{
    if (auto config = read_pass(bytes, err))
        return config;
    // Second pass: stray byte-order marks (U+FEFF, EF BB BF) are what usually
    // trips the first one; it re-reads the whole document from scratch.
    if (!util::is_valid_utf8(bytes)) {
        *err = "stream did not contain valid UTF-8";
        return std::nullopt;
    }
    std::string cleaned;
    cleaned.reserve(bytes.size());
    // The scan goes byte by byte; on a match, `i += 2` plus the loop's `++i` skips all three
    // bytes, so "a\xEF\xBB\xBFb" becomes "ab". `compare` clamps the count near the end, so a
    // trailing "\xEF\xBB" is kept.
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (bytes.compare(i, 3, "\xEF\xBB\xBF") == 0) {
            i += 2;
            continue;
        }
        cleaned += bytes[i];
    }
    return read_pass(cleaned, err);
}

std::optional<InstallerConfiguration> read_installer_configuration(const std::string& folder, std::string* err)
{
    // `read_document_bytes` sets `*err` when the file cannot be read.
    std::optional<std::string> bytes = read_document_bytes(folder + "/PIEConfig.xml", err);
    if (!bytes)
        return std::nullopt;
    return parse_installer_configuration(*bytes, err);
}
