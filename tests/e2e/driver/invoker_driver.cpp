// invoker_driver SUBCOMMAND [OPTIONS]: runs one step of the action invoker in
// the current directory (the working folder) with the real logger, and prints
// what the step returned as "name=value" lines. End-to-end suites only.
//
// To add a subcommand, write a function with the Command signature and add it
// to kCommands.
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "process_records.h"
#include "qr_action_invoker/qr_cmd_execute/exec_command.h"
#include "qr_action_invoker/qr_cmd_execute/plugin_runs.h"
#include "qr_action_invoker/qr_validation_module/validate_package.h"
#include "qr_common_utility/create_dir_checked.h"
#include "qr_lockdown_mgr/qr_pm_module/sebrand_info.h"
#include "qr_logger/logger.h"

namespace
{

// Options given as "--name=value" or "--flag".
using Options = std::map<std::string, std::string>;
using Command = int (*)(const std::string& folder, const Options& options);

uint64_t number(const Options& o, const std::string& name)
{
    auto it = o.find(name);
    return it == o.end() ? 0 : std::strtoull(it->second.c_str(), nullptr, 10);
}

std::string text(const Options& o, const std::string& name)
{
    auto it = o.find(name);
    return it == o.end() ? "" : it->second;
}

// --pass-through=TEXT --cli-timeout=SECONDS
void fill_context(CommandContext& ctx, const Options& o)
{
    ctx.pass_through = text(o, "pass-through");
    if (o.count("cli-timeout")) {
        ctx.cli_timeout_given = true;
        ctx.cli_timeout = number(o, "cli-timeout");
    }
}

int inventory(const std::string& folder, const Options& o)
{
    InvokerContext invoker;
    fill_context(invoker.inventory, o);
    const InventoryRunResult r = run_inventory(invoker.inventory, folder);
    std::cout << "ret_code=" << invoker.inventory.ret_code << "\nfailed=" << (r.failed ? "true" : "false")
              << "\noutput_file=" << r.output_file << "\n";
    return 0;
}

// also --force --install-path-command=CMD --selective=ARG
int update(const std::string& folder, const Options& o)
{
    InvokerContext invoker;
    fill_context(invoker.update, o);
    invoker.set_install_path_command(text(o, "install-path-command"));
    invoker.update.selective_update_argument = text(o, "selective");
    const UpdateRunResult r = run_update(invoker.update, o.count("force") > 0, folder);
    std::cout << "ret_code=" << invoker.update.ret_code << "\nstatus=" << int{execution_status(r)}
              << "\noutput_file=" << r.output_file << "\ndocument=" << (r.document ? "read" : "none") << "\n";
    return 0;
}

// --command=TEXT --timeout=SECONDS
int exec(const std::string&, const Options& o)
{
    const ExecOutcome r = exec_command(text(o, "command"), number(o, "timeout"));
    std::cout << "code=" << r.code << "\nexit=" << exit_status_text(r.exit_status) << "\nstdout=" << r.stdout_;
    return 0;
}

bool keep_smbios_document()
{
    return true;
}

// --fqdd=A,B (the filter, lower case as the flows pass it) --keep-smbios (use
// the test's smbios_inv.xml instead of refreshing it from the firmware)
int validate(const std::string&, const Options& o)
{
    InvokerContext invoker;
    const std::string list = text(o, "fqdd");
    for (size_t at = 0; !list.empty() && at <= list.size();) {
        const size_t comma = std::min(list.find(',', at), list.size());
        invoker.validation.fqdd_filter.push_back(list.substr(at, comma - at));
        at = comma + 1;
    }
    ValidationEnvironment env;
    if (o.count("keep-smbios"))
        env.refresh_smbios = &keep_smbios_document;
    const ValidationResult r = validate_package(invoker.validation, env);
    std::cout << "status=" << int{r.status} << "\nmessage=" << r.message << "\n";
    return 0;
}

const std::map<std::string, Command> kCommands = {
    {"inventory", inventory},
    {"update", update},
    {"exec", exec},
    {"validate", validate},
};

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || !kCommands.count(argv[1])) {
        std::cerr << "usage: invoker_driver {";
        for (const auto& [name, fn] : kCommands)
            std::cerr << " " << name;
        std::cerr << " } [--name=value | --flag]...\n";
        return 2;
    }
    Options options;
    for (int i = 2; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg.rfind("--", 0) != 0) {
            std::cerr << "invoker_driver: unexpected argument " << arg << "\n";
            return 2;
        }
        const size_t eq = arg.find('=');
        options[arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2)] =
            eq == std::string::npos ? "" : arg.substr(eq + 1);
    }
    char cwd[PATH_MAX];
    if (!::getcwd(cwd, sizeof cwd))
        return 2;
    create_dir_checked(kLogFolder, 0755);
    create_dir_checked(kSupportFolder, 0755);
    init_logger({});
    logger_set_temp_folder_path(cwd);
    // As on a machine without identity module: the readers never ask the controller.
    SEBrandInfo brand;
    brand.is_initialized = true;
    replace_brand_info(brand);
    const int rc = kCommands.at(argv[1])(cwd, options);
    close_logs(0);
    return rc;
}
