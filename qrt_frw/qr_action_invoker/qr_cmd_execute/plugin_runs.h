#pragma once
// The inventory and update runs of the plugin: command from PIEConfig.xml,
// time limit, launch, normalised result documents.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "qr_action_invoker/qr_cmd_execute/invoker_context.h"
#include "qr_common_utility/run_facts.h"
#include "qr_context_evaluator/update/execution_document.h"

// What a run found out, for the caller to log and record: the plugin run
// (nullopt when no command ran) and why the run failed, when it names a reason
// (the plugin could not be started, its document cannot be read).
struct PluginRunFacts {
    std::optional<run_facts::PluginRun> run;
    std::string error;
};

struct InventoryRunResult : PluginRunFacts {
    std::string message;
    std::string output_file; // the file holding the plugin's inventory document
    bool failed = true;
    // The operating system detected for the entry the plugin left out.
    std::optional<run_facts::OperatingSystem> detected_os;
};

struct UpdateRunResult : PluginRunFacts {
    std::string message;
    std::string output_file;
    std::optional<ExecutionDocument> document; // nullopt when output_file could not be read
    std::optional<int> exit_status;            // waitpid status; nullopt when no child ran
};

// A result document bigger than this is not read (a plugin that floods its
// output must not make the run hold it): the run counts it as unreadable.
inline constexpr uint64_t kDocumentLimit = uint64_t{8} << 20;
// True (and logged) when the file is bigger than kDocumentLimit.
bool too_large_for_document(const std::string& path);

// "The time limit of {n} seconds ended the plugin; ..." for the log.
std::string time_limit_text(uint64_t limit_seconds);

// The plugin's exit code when it ended with one; 1 otherwise (killed, not
// started, no command, no configuration).
uint8_t execution_status(const UpdateRunResult& result);

// The limit in seconds: the configured one, lengthened (never shortened) by a
// command-line value. Logs the choice for the inventory or the update run.
uint64_t choose_time_limit(const CommandContext& context, uint64_t configured, bool inventory);

struct RedirectCut {
    std::string command;
    bool redirected = false;
};

// Cuts the command at the first occurrence of the first token (in list order)
// that occurs in it; the text before the token stays as it is.
RedirectCut truncate_redirect(const std::string& command, const std::vector<std::string>& tokens);

// Where run_inventory takes the machine's data from; tests replace both.
struct InventorySources {
    std::function<bool()> refresh_smbios; // writes "smbios_inv.xml" in the current directory
    std::string os_root = "/";            // root of the release files
    std::string machine;                  // uname machine; empty: ask the kernel
};
InventorySources default_inventory_sources();

// Runs the inventory command and writes "sp_inv.xml" with the System,
// OperatingSystem and BIOS entries the plugin left out. Sets ret_code.
InventoryRunResult run_inventory(CommandContext& context, const std::string& working_folder);
InventoryRunResult run_inventory(CommandContext& context, const std::string& working_folder,
                                 const InventorySources& sources);

// Runs the update command (pass-through, install path, forced or plain) and
// reads its execution document. Sets ret_code.
UpdateRunResult run_update(CommandContext& context, bool forced, const std::string& working_folder);

// The document the framework writes in the plugin's stead (root element
// "SVMInventory" or "SVMExecution"): one line whose SPStatus carries result and
// whose message is text in literal double quotes.
std::string fallback_result_document(const std::string& root, bool result, const std::string& text);

// Creates or truncates the file (0666 before the umask) and writes content;
// failures are logged or silent, never reported.
void write_output_file(const std::string& content, const std::string& file_name);

// The entries the framework adds for what the plugin's inventory left out.
std::string system_fragment(const std::string& system_id);
std::string operating_system_fragment(const std::string& vendor, const std::string& architecture,
                                      const std::string& version);
std::string bios_fragment(const std::string& version);

// Puts fragment just before every "</SVMInventory>" of source_file and writes
// the result to "sp_inv.xml". False on an I/O error.
bool insert_inventory_fragment(const std::string& fragment, const std::string& source_file);

struct InstallPathCommand {
    bool failed = true;
    std::string command;
};

// The InstallPath feature's command line from "./PIEConfig.xml" with the text
// between its two "$" signs replaced by install_path; APAC packages only.
InstallPathCommand form_application_install_path(const std::string& component_type, const std::string& install_path);
