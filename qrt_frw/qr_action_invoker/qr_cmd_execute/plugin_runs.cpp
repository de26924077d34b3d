/*
 * Runs the package's inventory or update plugin as PIEConfig.xml configures it, and turns its
 * output into result documents, run facts and fields of the shared CommandContext (ret_code,
 * time_limit, timed_out). Each run builds a command in pass-through, install-path or file mode and
 * picks a limit with choose_time_limit. It then calls launch, which streams output through
 * RunOutput and fills the report line and PluginRunFacts. The inventory document is screened by
 * unreadable_inventory_reason and parsed, and add_missing_entries then adds System,
 * OperatingSystem and BIOS entries; each insertion rewrites "sp_inv.xml" in the current directory.
 * The update run parses its execution document unless the file exceeds kDocumentLimit.
 */
#include "qr_action_invoker/qr_cmd_execute/plugin_runs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "qr_action_invoker/qr_cmd_execute/exec_command.h"
#include "qr_action_invoker/qr_cmd_execute/os_detection.h"
#include "qr_action_invoker/qr_cmd_execute/run_output.h"
#include "qr_context_evaluator/document_reader/text_encoding.h"
#include "qr_context_evaluator/document_reader/xml_pull_reader.h"
#include "qr_context_evaluator/inventory/inventory_reader.h"
#include "qr_context_evaluator/inventory/smbios_reader.h"
#include "qr_context_evaluator/package_update_elements/package_reader.h"
#include "qr_context_evaluator/update/execution_reader.h"
#include "qr_logger/logger.h"
#include "qr_pieconfig_evaluator/pieconfig_reader.h"
#include "qr_platform.h"
#include "util/file_io.h"
#include "util/printable.h"
#include "util/xml_escape.h"

// A signal, no child status or no run at all all give 1, the same value as a plugin that exits
// with 1.
uint8_t execution_status(const UpdateRunResult& result)
{
    if (result.exit_status && WIFEXITED(*result.exit_status))
        return static_cast<uint8_t>(WEXITSTATUS(*result.exit_status));
    return 1;
}

// With a command-line value the larger one wins: configured 600 with cli 900 gives 900, while cli
// 300 keeps 600; equal values keep the configured one.
uint64_t choose_time_limit(const CommandContext& context, uint64_t configured, bool inventory)
{
    uint64_t limit = configured;
    if (!context.cli_timeout_given)
        return limit;
    const std::string kind = inventory ? "inv" : "update";
    if (context.cli_timeout > configured) {
        limit = context.cli_timeout;
        write_log("Cli configured " + kind + " timeout is greater than KIT " + kind +
                  " timeout, thus override with cli " + kind + " timeout " + std::to_string(limit));
    } else {
        write_log("Cli configured " + kind + " timeout is less than KIT " + kind + " timeout, thus ignore cli " + kind +
                  " timeout and consider KIT " + kind + " timeout " + std::to_string(limit));
    }
    return limit;
}

RedirectCut truncate_redirect(const std::string& command, const std::vector<std::string>& tokens)
{
    // Tokens are tried in list order, so tokens {">", "2>"} cut "run 2> log" at ">" and give "run
    // 2"; an empty token would match at 0, so it is skipped.
    for (const std::string& token : tokens) {
        if (token.empty())
            continue;
        const size_t at = command.find(token);
        if (at != std::string::npos)
            return {command.substr(0, at), true};
    }
    return {command, false};
}

std::string fallback_result_document(const std::string& root, bool result, const std::string& text)
{
    // The message is escaped as element text and wrapped in literal quote characters.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><" + root + " lang=\"en\"><SPStatus result = \"" +
           (result ? "true" : "false") + "\"><Message id=\"0\">\"" + util::xml_element_text(text) +
           "\"</Message></SPStatus></" + root + ">";
}

void write_output_file(const std::string& content, const std::string& file_name)
{
    std::string error;
    util::UniqueFd fd = util::create_file_at(AT_FDCWD, file_name, 0666, &error);
    if (!fd) {
        write_log(error);
        return;
    }
    write_log("The Output file is: " + file_name);
    // The content is logged before writing, so it shows up in the log even when the write then
    // fails.
    write_log("The message string is: " + log_copy(content));
    if (!util::write_all(fd.get(), content))
        write_log("Write to Output.xml file failed");
}

std::string system_fragment(const std::string& system_id)
{
    // An empty system ID, as when no SMBIOS data is available, still yields the element.
    return "<System systemID=\"" + util::xml_attribute_text(system_id) + "\"></System>";
}

std::string operating_system_fragment(const std::string& vendor, const std::string& architecture,
                                      const std::string& version)
{
    // add_missing_entries passes the bitness text as the architecture and the full version, e.g.
    // "9.2.0", as the major version.
    return "<OperatingSystem osVendor=\"" + util::xml_attribute_text(vendor) + "\" osArch=\"" +
           util::xml_attribute_text(architecture) + "\" osMajorVersion=\"" + util::xml_attribute_text(version) + "\"/>";
}

std::string bios_fragment(const std::string& version)
{
    return "<Device componentID=\"159\" display=\"BIOS\"><Display>\"BIOS\"</Display><Application "
           "componentType=\"BIOS\" version=\"" +
           util::xml_attribute_text(version) + "\" display=\"BIOS\" impactsTPMmeasurements=\"TRUE\" /></Device>";
}

bool insert_inventory_fragment(const std::string& fragment, const std::string& source_file)
{
    std::optional<std::string> text = util::read_file(source_file);
    if (!text)
        return false;
    static const std::string kClose = "</SVMInventory>";
    const std::string replacement = fragment + kClose;
    std::string out;
    out.reserve(text->size() + replacement.size());
    size_t from = 0;
    // from marks the end of the last closing tag copied; with fragment F,
    // "<SVMInventory>A</SVMInventory>" becomes "<SVMInventory>AF</SVMInventory>".
    for (size_t at = text->find(kClose); at != std::string::npos; at = text->find(kClose, from)) {
        out.append(*text, from, at - from);
        out += replacement;
        from = at + kClose.size();
    }
    // A file with no closing tag is copied unchanged, still written and reported as success.
    out.append(*text, from);
    std::string error;
    // The source is read in full before "sp_inv.xml" is written, so source_file may itself be
    // "sp_inv.xml".
    if (util::write_file("sp_inv.xml", out, 0666, &error))
        return true;
    write_log(error);
    return false;
}

// Each failure returns the default value (failed, empty command), and only the success path sets
// failed to false.
InstallPathCommand form_application_install_path(const std::string& component_type, const std::string& install_path)
{
    write_log("form_application_install_path - begin ().");
    if (component_type != "APAC") {
        write_log("Install Path option is supported only in application KIT.");
        return {};
    }
    std::string err;
    // Reads the configuration from the current directory, not from a working folder.
    std::optional<InstallerConfiguration> config = read_installer_configuration(".", &err);
    if (!config) {
        write_log("Parsing PIEConfig.xml failed!!! " + err);
        return {};
    }
    write_log("Parsing PIEConfig.xml Success");
    if (config->install_path.name != "InstallPath") {
        write_log("InstallPath tag is not found in PIEConfig.xml!!!");
        return {};
    }
    const std::string& value = config->install_path.value;
    const size_t first = value.find('$');
    // A '$' at position 0 is rejected like a missing one. Example: "setup.sh --dir=$PATH$ -q" with
    // "/opt/x" gives "setup.sh --dir=/opt/x -q".
    if (first == std::string::npos || first == 0) {
        write_log("Installpath not able to find $PATH!!!");
        return {};
    }
    const std::string tail = value.substr(first + 1);
    const size_t second = tail.find('$');
    // An empty name between the signs ("$$") is rejected.
    if (second == std::string::npos || second == 0) {
        write_log("Installpath not able to find PATH$!!!");
        return {};
    }
    std::string command = value.substr(0, first) + install_path + tail.substr(second + 1);
    write_log("Appln Installpath : [" + command + "]");
    return {false, std::move(command)};
}

InventorySources default_inventory_sources()
{
    InventorySources sources;
    // os_root and machine keep their defaults, so release files are read from "/" and the machine
    // comes from uname.
    sources.refresh_smbios = [] { return CreateSMBIOSInventoryFile(); };
    return sources;
}

namespace
{

constexpr const char* kSpInventory = "sp_inv.xml";
constexpr const char* kOutputFile = "Output.xml";

std::string flag_text(bool b)
{
    return b ? "true" : "false";
}

bool file_exists(const std::string& path)
{
    struct stat st {
    };
    return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

} // namespace

std::string time_limit_text(uint64_t limit_seconds)
{
    return "The time limit of " + std::to_string(limit_seconds) +
           " seconds ended the plugin; its process group was ended with it.";
}

bool too_large_for_document(const std::string& path)
{
    struct stat st {
    };
    // Only a size strictly above the limit counts; a missing file or empty path returns false, so
    // the caller goes on to parse as usual.
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || static_cast<uint64_t>(st.st_size) <= kDocumentLimit)
        return false;
    write_log("The result document " + path + " has " + std::to_string(st.st_size) + " bytes, more than the " +
              std::to_string(kDocumentLimit) + " a result document may have; it is not read");
    return true;
}

namespace
{

// Why the plugin's inventory document cannot be read as one (too large, not
// UTF-8, NUL bytes, not well-formed XML); empty when it can.
std::string unreadable_inventory_reason(const std::string& path)
{
    struct stat st {
    };
    // A missing file returns "" so the later document read reports it.
    if (::stat(path.c_str(), &st) != 0)
        return ""; // a missing document has its own path
    if (static_cast<uint64_t>(st.st_size) > kDocumentLimit)
        return "it has " + std::to_string(st.st_size) + " bytes, more than a result document may have";
    std::string err;
    std::optional<std::string> text = read_utf8_document(path, &err);
    if (!text)
        return "it is not UTF-8 text";
    if (text->find('\0') != std::string::npos)
        return "it holds NUL bytes";
    XmlPullReader reader(*text);
    bool element = false;
    // The reader stops at the root's end; what follows it is not read.
    switch (pull_events(reader, {"SVMInventory"}, [&](XmlPullReader::Event e) {
        // Remembers whether any start element was seen before the pull stopped.
        element = element || e == XmlPullReader::Event::StartElement;
        return true;
    })) {
    case PullEnd::Failed:
        return "it is not well-formed XML (" + reader.error() + ")";
    case PullEnd::DocumentEnded:
        // A document that ends without any element, such as only a declaration or comments, is
        // unreadable.
        return element ? "" : "it holds no XML element";
    // Any other way the pull stops counts as readable.
    default:
        return "";
    }
}

// What one launch produced, ready for the report line and the documents.
struct Launch {
    ExecOutcome outcome;
    RunOutput output;
    std::string report; // R
};

// Runs the command with its output streamed through RunOutput and builds the
// report line; the output appears in it when it has at least min_shown bytes.
// The run and a failed start go into facts.
void launch(Launch& l, PluginRunFacts& facts, const std::string& command, uint64_t limit, uint64_t min_shown)
{
    // A steady clock keeps the measured duration free of wall-clock changes.
    const auto started = std::chrono::steady_clock::now();
    l.outcome = exec_command_to(command, limit, &l.output);
    // Runs once the command returns and before size() and kept() are used for the report below.
    l.output.finish();
    const auto elapsed = std::chrono::steady_clock::now() - started;
    // Set for every launch, including time-outs and failed starts.
    facts.run = run_facts::PluginRun{
        command,
        l.outcome.code,
        l.outcome.exit_status,
        static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()),
        l.outcome.stdout_bytes,
        l.outcome.stderr_bytes,
        limit};
    if (l.outcome.stderr_bytes > 0)
        write_log("Plugin standard error: " + log_copy(l.outcome.stderr_, l.outcome.stderr_bytes));
    if (l.outcome.code == EXEC_TIMED_OUT)
        write_log(time_limit_text(limit), LogTarget::Package);
    // Only a recorded start error, one that is not 0, produces a message; launch sets facts.error
    // only here.
    if (l.outcome.code == EXEC_LAUNCH_FAILED && l.outcome.start_error != 0) {
        // The system's reason (a noexec mount, a missing program) is what makes the failure mendable.
        const std::string why =
            "The plugin could not be started: " + command + ": " + std::strerror(l.outcome.start_error);
        write_log(why, LogTarget::MainDebug);
        std::fprintf(stderr, "%s\n", why.c_str());
        facts.error = why;
    }
    l.report =
        "Return code: " + std::to_string(l.outcome.code) + "\tExit code: " + exit_status_text(l.outcome.exit_status);
    // min_shown is 2 for inventory and 1 for update, so one byte of inventory output is left out
    // of the report.
    if (l.output.size() >= min_shown)
        l.report += "\tResultant String: " + log_copy(l.output.kept(), l.output.size());
}

// The plugin's output as the result document; when it printed nothing, a
// one-line document whose message is the report line.
std::string result_document(Launch& l, const std::string& root, const std::string& kind)
{
    // An overflowed output gives a failure document, never the partial bytes.
    if (l.output.overflowed()) {
        // Held in part only: a failure, never a piece of a document read as the whole.
        const std::string bytes = std::to_string(l.output.size());
        write_log("The plugin's output of " + bytes + " bytes is too large for a result document");
        return fallback_result_document(root, false,
                                        kind + " Execution: the plugin's output of " + bytes +
                                            " bytes is too large for a result document");
    }
    if (l.output.size() > 0)
        return l.output.take_kept();
    // An empty output gives a success document carrying the report, e.g. "Update Execution: Return
    // code: 0\tExit code: ...".
    return fallback_result_document(root, true, kind + " Execution: " + l.report);
}

// The message of a run that ended: the report line, or with makes_document
// the result document, written to "Output.xml" (which becomes output_file)
// and to also_to when given.
std::string completed_message(Launch& l, bool makes_document, const std::string& root, const std::string& kind,
                              std::string& output_file, const std::optional<std::string>& also_to = std::nullopt)
{
    if (!makes_document)
        return l.report;
    std::string document = result_document(l, root, kind);
    // The document is always written to "Output.xml" in the current directory; the update run also
    // passes its CliToFile output path as also_to.
    write_output_file(document, kOutputFile);
    if (also_to)
        write_output_file(document, *also_to);
    // Later parsing reads the framework's own file.
    output_file = kOutputFile;
    return document;
}

// The machine's SMBIOS data, refreshed into "smbios_inv.xml"; nullopt when the refresh failed.
std::optional<std::optional<SMBIOSInformation>> refreshed_smbios(const InventorySources& sources)
{
    // The outer nullopt means no refresher or a failed refresh; the inner one means the refresh
    // succeeded but the file could not be read.
    if (!sources.refresh_smbios || !sources.refresh_smbios())
        return std::nullopt;
    std::string err;
    return read_smbios_inventory("smbios_inv.xml", &err);
}

// Adds the entries the plugin's document left out, accumulating in "sp_inv.xml".
// Returns the operating system it detected for an entry it added.
std::optional<run_facts::OperatingSystem>
add_missing_entries(const InventoryDocument& doc, const std::string& output_file, const InventorySources& sources)
{
    std::optional<run_facts::OperatingSystem> detected;
    // Starts at the plugin's file and switches to "sp_inv.xml" after the first successful
    // insertion, so each fragment builds on the previous result. A failed insertion leaves source
    // as it was.
    std::string source = output_file;
    auto insert = [&](const std::string& fragment) {
        if (insert_inventory_fragment(fragment, source))
            source = kSpInventory;
    };
    if (doc.devices.empty()) {
        std::string id;
        // SMBIOS may be refreshed twice in one call, once here and once for the BIOS entry.
        if (auto smbios = refreshed_smbios(sources); smbios && *smbios)
            id = (*smbios)->system_id;
        insert(system_fragment(id));
    }
    if (!doc.operating_systems.empty()) {
        write_log("Cannot write the Os info as data is already present");
    } else {
        write_log("write the Os info");
        const OsIdentity os = detect_operating_system(sources.os_root, sources.machine);
        // The inventory readers take only "majorVersion": the run record gets the detected one from here.
        const std::string major = os.version.substr(0, os.version.find('.'));
        // "Unknown" values become empty strings in the run record.
        detected = run_facts::OperatingSystem{os.name == "Unknown" ? "" : os.name, os.version == "Unknown" ? "" : major,
                                              os.bitness == "unknown bitness" ? "" : os.bitness};
        insert(operating_system_fragment(os.name, os.bitness, os.version));
    }
    const bool has_bios = std::any_of(doc.devices.begin(), doc.devices.end(),
                                      [](const InventoryDevice& d) { return d.display == "BIOS"; });
    if (has_bios) {
        write_log("BIOS info is populated");
    } else {
        std::string version;
        // A failed refresh leaves the version empty, while an unreadable file or an empty BIOS
        // version gives "unknown".
        if (auto smbios = refreshed_smbios(sources))
            version = *smbios && !(*smbios)->bios_version.empty() ? (*smbios)->bios_version : "unknown";
        insert(bios_fragment(version));
    }
    // Set only when this call added the OperatingSystem entry.
    return detected;
}

} // namespace

InventoryRunResult run_inventory(CommandContext& context, const std::string& working_folder)
{
    return run_inventory(context, working_folder, default_inventory_sources());
}

InventoryRunResult run_inventory(CommandContext& context, const std::string& working_folder,
                                 const InventorySources& sources)
{
    InventoryRunResult result;
    // Stays false when package.xml is missing or unreadable; only DRVR and APAC kits accept exit
    // code 1.
    bool partial_failure_kit = false;
    {
        std::string err;
        if (auto pkg = read_package_file(working_folder + "/package.xml", &err))
            partial_failure_kit = pkg->ComponentType.value == "DRVR" || pkg->ComponentType.value == "APAC";
    }
    std::string err;
    std::optional<InstallerConfiguration> config = read_installer_configuration(working_folder, &err);
    // Without a configuration nothing runs and result.failed stays true.
    if (!config) {
        write_log("Parsing PIEConfig.xml");
    } else {
        write_log("Parsing PIEConfig.xml Success");
        write_log("PIEConfig file is valid");
        const PluginConfig& plugin = config->inventory_plugin;
        const bool pass_through = !context.pass_through.empty();
        std::string command;
        bool redirected = false;
        if (pass_through) {
            // In pass-through mode output_file stays empty here and the output is captured by
            // RunOutput.
            command = plugin.CliToStdout + " " + context.pass_through;
            write_log("Pass through is enabled. " + command);
        } else {
            // In file mode the command is cut at the first redirect token, and the plugin's
            // configured output file becomes output_file.
            RedirectCut cut = truncate_redirect(plugin.CliToFile.Command, context.redirect_tokens);
            command = std::move(cut.command);
            redirected = cut.redirected;
            result.output_file = plugin.CliToFile.Output;
            write_log("Pass through is not enabled. " + command + " " + result.output_file);
        }
        const uint64_t limit = choose_time_limit(context, plugin.timeout, true);
        write_log(command);
        if (command.empty()) {
            write_log("Inv xml not Found");
        } else {
            // Output of a single byte is neither written nor reported.
            Launch l{{}, RunOutput(redirected ? result.output_file : "", 2, pass_through), {}};
            launch(l, result, command, limit, 2);
            // The exec code can be replaced by RUN_FAILED below when no document is present.
            context.ret_code = l.outcome.code;
            context.time_limit = limit;
            context.timed_out = l.outcome.code == EXEC_TIMED_OUT;
            const std::optional<int>& status = l.outcome.exit_status;
            // A plugin ended by a signal skips this block and leaves result.failed true.
            if (status && WIFEXITED(*status)) {
                const int exit_code = WEXITSTATUS(*status);
                // For a DRVR or APAC kit, exit code 1 is a partial failure that still counts as
                // success.
                if (partial_failure_kit && exit_code == 1) {
                    write_log("inventory Exit Code : Partial Failure " + std::to_string(exit_code));
                    result.failed = false;
                } else {
                    // In pass-through mode the framework itself writes the document below.
                    const bool present =
                        pass_through ? l.outcome.code == EXEC_COMPLETED : file_exists(result.output_file);
                    result.failed = !present;
                    if (!present)
                        context.ret_code = RUN_FAILED;
                    write_log("Inventory Exit Code : " + flag_text(result.failed));
                }
            }
            write_log(l.report);
            if (l.outcome.code == EXEC_COMPLETED) {
                write_log("Inventory success. Populating the data");
                // In pass-through mode the message is the document and output_file becomes
                // "Output.xml"; otherwise the message is the report line.
                result.message = completed_message(l, pass_through, "SVMInventory", "Inventory", result.output_file);
                if (result.message.empty())
                    write_log("Inventory XML length is Zero");
            } else if (l.outcome.code == EXEC_TIMED_OUT) {
                write_log("Inventory Timedout");
            }
        }
    }

    write_log("temp_xml_data : " + log_copy(result.message) + ", " + result.output_file + ", " +
              flag_text(result.failed));
    std::optional<InventoryDocument> doc;
    // Checked only after a successful run with a named file; otherwise the context keeps the
    // reason it already held.
    if (!result.failed && !result.output_file.empty())
        context.unreadable_document = unreadable_inventory_reason(result.output_file);
    if (!context.unreadable_document.empty()) {
        write_log("The inventory document " + result.output_file + " cannot be read: " + context.unreadable_document,
                  LogTarget::Package);
        // An earlier error, such as a failed start, is kept.
        if (result.error.empty())
            result.error = "The inventory document cannot be read: " + context.unreadable_document;
    } else {
        doc = read_inventory_document(result.output_file, &err);
    }
    if (!doc) {
        write_log("Failed to open inv.xml file");
        // An empty document with result false sends both failure cases down the one path below.
        doc.emplace();
        doc->result = false;
    } else {
        write_log("Parsed inv.xml file");
    }
    // On failure no entries are added and "sp_inv.xml" is not written.
    if (!doc->result) {
        context.ret_code = RUN_FAILED;
        if (!doc->status_messages.empty())
            write_log(util::printable_text(doc->status_messages.front().text), LogTarget::Main);
        return result;
    }
    {
        // Gone before the entries are added, which reads the document once more.
        const std::string text = util::read_file(result.output_file).value_or("");
        const std::string copy = log_copy(text);
        write_log(copy, LogTarget::Package);
        write_log(copy, LogTarget::Debug);
        // Receives the raw text, not the log copy.
        logger_append_inventory_xml_text(text);
    }
    // Passes the plugin's file, which add_missing_entries reads again as the base for the first
    // insertion.
    result.detected_os = add_missing_entries(*doc, result.output_file, sources);
    return result;
}

UpdateRunResult run_update(CommandContext& context, bool forced, const std::string& working_folder)
{
    UpdateRunResult result;
    std::string err;
    std::optional<InstallerConfiguration> config = read_installer_configuration(working_folder, &err);
    if (!config) {
        write_log("Parsing PIEConfig.xml Failed");
    } else {
        write_log("Parsing PIEConfig.xml Success");
        const PluginConfig& plugin = config->execution_plugin;
        std::string command;
        bool redirected = false;
        bool makes_document = true; // pass-through and install-path modes
        if (!context.pass_through.empty()) {
            command = plugin.CliToStdout + " " + context.pass_through;
            write_log("Pass through is enabled. " + command);
        } else if (!context.install_path_command.empty()) {
            command = context.install_path_command;
            write_log("exec_command");
        } else {
            makes_document = false;
            // forced selects the forced command and its output file.
            const CommandWithOutput& chosen = forced ? plugin.CliforceToFile : plugin.CliToFile;
            RedirectCut cut = truncate_redirect(chosen.Command, context.redirect_tokens);
            command = std::move(cut.command);
            redirected = cut.redirected;
            result.output_file = chosen.Output;
        }
        // Appended in every mode, after the redirect cut.
        if (!context.selective_update_argument.empty())
            command += " " + context.selective_update_argument;
        const uint64_t limit = choose_time_limit(context, plugin.timeout, false);
        write_log("exec_command : " + command);
        if (!command.empty()) {
            Launch l{{}, RunOutput(redirected ? result.output_file : "", 1, makes_document), {}};
            launch(l, result, command, limit, 1);
            context.ret_code = l.outcome.code;
            context.time_limit = limit;
            context.timed_out = l.outcome.code == EXEC_TIMED_OUT;
            // Kept so execution_status can report the exit code later.
            result.exit_status = l.outcome.exit_status;
            write_log("Process Exit Code : " + exit_status_text(l.outcome.exit_status));
            if (l.outcome.code == EXEC_COMPLETED) {
                write_log("Update Success");
                result.message = completed_message(l, makes_document, "SVMExecution", "Update", result.output_file,
                                                   plugin.CliToFile.Output);
                if (result.message.empty())
                    write_log("Exec XML length is Zero");
            } else if (l.outcome.code == EXEC_TIMED_OUT) {
                write_log("Execution Timedout");
                write_log("Invenotry Execution Timedout", LogTarget::Package);
            } else {
                write_log("ExecCmd returned Error");
            }
        }
    }
    // Parsed whatever state the run ended in; a file above kDocumentLimit leaves document as
    // nullopt.
    if (!too_large_for_document(result.output_file))
        result.document = read_execution_document(result.output_file, &err);
    write_log(result.document ? "Parsed upd.xml file" : "Failed to open upd.xml file");
    return result;
}
