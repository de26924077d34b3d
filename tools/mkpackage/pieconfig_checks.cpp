/*
 * Checks PIEConfig.xml: it parses the installer configuration, passes the RedfishRollbackRequired
 * flag back, and verifies that the inventory and execution plugins are present, have a non-zero
 * timeout and name programs that exist as executable regular files in the folder's l64 directory.
 * A program is checked once however many commands start it.
 */
#include <sys/stat.h>

#include <set>

#include "mkpackage/check_scan.h"
#include "mkpackage/document_checks.h"
#include "qr_context_evaluator/document_reader/text_encoding.h"
#include "qr_pieconfig_evaluator/pieconfig_reader.h"

using namespace doc_checks;

namespace
{

// True for an existing regular file with any execute bit (0111: owner, group or other); otherwise
// *why gets the reason, which the caller appends after "which".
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
    // The command is cut at the first token of this list that occurs, in list order; "./run.sh -q
    // > log" gives "./run.sh".
    for (const char* token : {">", ">>", "|"})
        if (auto at = command.find(token); at != std::string::npos) {
            command.resize(at);
            break;
        }
    const auto start = command.find_first_not_of(" \t\r\n\f\v");
    if (start == std::string::npos)
        return "";
    // For a single word find_first_of yields npos, and npos minus start still reaches the end of
    // the string.
    return command.substr(start, command.find_first_of(" \t\r\n\f\v", start) - start);
}

} // namespace

void check_pieconfig_xml(const std::string& folder, std::vector<PackageProblem>& out, bool* redfish_rollback)
{
    const std::string file = "PIEConfig.xml";
    const auto bytes = read_folder_document(folder, file, out);
    if (!bytes)
        return;
    std::string err;
    const auto config = parse_installer_configuration(*bytes, &err);
    if (!config) {
        error(out, file, "XML", "not well-formed: " + err);
        return;
    }
    *redfish_rollback = config->RedfishRollbackRequired;

    std::set<std::string> programs_seen;
    const auto program = [&](const std::string& field, const std::string& command) {
        const std::string name = program_of(command);
        // Empty commands and programs already checked are skipped, so a program shared by several
        // commands yields at most one error.
        if (name.empty() || !programs_seen.insert(name).second)
            return;
        std::string why;
        // A program must be a bare name inside l64; "./run.sh" or "bin/x" is reported instead of
        // looked up.
        if (name.find('/') != std::string::npos || name == "." || name == "..")
            error(out, file, field, "\"" + name + "\" is not a plain file name of l64");
        else if (!is_executable_file(folder + "/l64/" + name, &why))
            error(out, file, field, "names l64/" + name + ", which " + why);
    };
    const auto plugin = [&](const PluginConfig& p, const std::string& kind, bool update) {
        const std::string at = "Plugin[" + kind + "]";
        // A default-constructed PluginConfig stands for a plugin the configuration lacks; no
        // further checks run for it.
        if (p == PluginConfig{}) {
            error(out, file, at,
                  update ? "missing: no Plugin with a description other than \"Inventory\""
                         : "missing: no Plugin with description \"Inventory\"");
            return;
        }
        if (p.timeout == 0)
            error(out, file, at + "@timeout", "0 or not a decimal number: the plugin would be killed at once");
        if (!p.Startfile.empty())
            program(at + "/Startfile", p.Startfile);
        if (p.CliToFile.Command.empty() || p.CliToFile.Output.empty())
            error(out, file, at + "/CliToFile",
                  "needs a Command and an Output: the framework runs that command and reads that file");
        else
            program(at + "/CliToFile/Command", p.CliToFile.Command);
        program(at + "/CliToStdout/Command", p.CliToStdout);
        // Only the execution plugin has its forced-update commands checked.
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
