#include "qr_cmd_execute/plugin_runs.h"

#include <fcntl.h>
#include <sys/wait.h>

#include "logger.h"
#include "pieconfig_reader.h"
#include "util/file_io.h"

uint8_t execution_status(const UpdateRunResult& result)
{
    if (result.exit_status && WIFEXITED(*result.exit_status))
        return static_cast<uint8_t>(WEXITSTATUS(*result.exit_status));
    return 1;
}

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
    for (const std::string& token : tokens) {
        if (token.empty())
            continue;
        const size_t at = command.find(token);
        if (at != std::string::npos)
            return {command.substr(0, at), true};
    }
    return {command, false};
}

void write_output_file(const std::string& content, const std::string& file_name)
{
    util::UniqueFd fd(::open(file_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!fd)
        return;
    write_log("The Output file is: " + file_name);
    write_log("The message string is: " + content);
    if (!util::write_all(fd.get(), content))
        write_log("Write to Output.xml file failed");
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
    for (size_t at = text->find(kClose); at != std::string::npos; at = text->find(kClose, from)) {
        out.append(*text, from, at - from);
        out += replacement;
        from = at + kClose.size();
    }
    out.append(*text, from);
    return util::write_file("sp_inv.xml", out, 0666);
}

InstallPathCommand form_application_install_path(const std::string& component_type, const std::string& install_path)
{
    write_log("form_application_install_path - begin ().");
    if (component_type != "APAC") {
        write_log("Install Path option is supported only in application KIT.");
        return {};
    }
    std::string err;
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
    if (first == std::string::npos || first == 0) {
        write_log("Installpath not able to find $PATH!!!");
        return {};
    }
    const std::string tail = value.substr(first + 1);
    const size_t second = tail.find('$');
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
    return InventorySources{};
}

InventoryRunResult run_inventory(CommandContext& context, const std::string& working_folder)
{
    return run_inventory(context, working_folder, default_inventory_sources());
}

InventoryRunResult run_inventory(CommandContext& context, const std::string& working_folder,
                                 const InventorySources& sources)
{
    (void)context;
    (void)working_folder;
    (void)sources;
    return {};
}

UpdateRunResult run_update(CommandContext& context, bool forced, const std::string& working_folder)
{
    (void)context;
    (void)forced;
    (void)working_folder;
    return {};
}
