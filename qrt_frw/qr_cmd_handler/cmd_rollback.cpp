// Payload relocation before the plugin's update run and the framework
// rollback after it.
#include "qr_cmd_handler/cmd_rollback.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <system_error>
#include <utility>

#include "qr_action_invoker/qr_cmd_execute/exec_command.h"
#include "qr_common_utility/termination.h"
#include "qr_context_evaluator/package_update_elements/package_reader.h"
#include "qr_lockdown_mgr/controller_services.h"
#include "qr_logger/log_scope.h"
#include "qr_logger/logger.h"
#include "qr_pieconfig_evaluator/pieconfig_reader.h"
#include "util/file_io.h"
#include "util/unique_fd.h"
#include "util/utf8.h"

namespace fs = std::filesystem;

namespace
{

constexpr const char* kPayloadFolder = "payload";
constexpr const char* kRollbackList = "UpdRollBack.lst";

// Directories already entered by one walk, so that a symbolic link back up
// the tree cannot make it endless.
using VisitedDirectories = std::set<std::pair<dev_t, ino_t>>;

bool first_visit(const std::string& directory, VisitedDirectories& visited)
{
    struct stat st {
    };
    if (::stat(directory.c_str(), &st) != 0)
        return false;
    return visited.emplace(st.st_dev, st.st_ino).second;
}

int collect(const std::string& folder, std::vector<std::string>& list, VisitedDirectories& visited)
{
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec || !first_visit(folder, visited))
        return -1;
    int result = 0;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) {
            result = -1;
            break;
        }
        const std::string path = folder + "/" + util::to_valid_utf8(it->path().filename().string());
        std::error_code type_error;
        if (it->is_directory(type_error))
            collect(path, list, visited);
        else
            list.push_back(path);
    }
    return result;
}

// A link where a folder or file of the working folder is to go: the plugin's
// runs may have left one there, pointing anywhere.
bool is_link(const fs::path& path)
{
    std::error_code ec;
    return fs::is_symlink(fs::symlink_status(path, ec));
}

bool copy_tree(const std::string& source, const std::string& destination, VisitedDirectories& visited)
{
    std::error_code ec;
    if (!fs::is_directory(source, ec) || !first_visit(source, visited))
        return false;
    bool failed = false;
    if (is_link(destination)) {
        write_log("copy_dir() - " + destination + " is a link; nothing is copied through it.");
        return true;
    }
    if (!fs::exists(fs::symlink_status(destination, ec)) && ::mkdir(destination.c_str(), 0777) != 0)
        failed = true;
    fs::directory_iterator it(source, ec);
    if (ec)
        return failed;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) {
            write_log("copy_dir - failed");
            return true;
        }
        const fs::path target = fs::path(destination) / it->path().filename();
        std::error_code type_error;
        fs::file_status st = it->status(type_error);
        if (type_error) {
            write_log("copy_dir - file format issue");
            failed = true;
            continue;
        }
        if (fs::is_directory(st)) {
            // A sub-folder copied in part is no copy: the plugin would flash what is there.
            if (copy_tree(it->path().string(), target.string(), visited))
                return true;
            continue;
        }
        std::error_code copy_error;
        // Replaced, never written through.
        if (is_link(target))
            fs::remove(target, copy_error);
        fs::copy_file(it->path(), target, fs::copy_options::overwrite_existing, copy_error);
        if (copy_error) {
            write_log("copy_dir() - Copy file from " + it->path().string() + " to " + target.string() + " failed.");
            // A copy cut short (a full disk) must not stay behind looking like the image.
            std::error_code gone;
            if (fs::is_regular_file(fs::symlink_status(target, gone)))
                fs::remove(target, gone);
            return true;
        }
    }
    return failed;
}

// Moves a directory with everything below it to destination: one rename when
// possible, otherwise the files one by one into a merged tree. "" on success,
// else the error text.
std::string move_directory(const std::string& source, const std::string& destination)
{
    const fs::path from(source);
    if (!from.has_filename())
        return "Invalid folder from";
    std::error_code ec;
    if (!fs::exists(from, ec))
        return "Path \"" + source + "\" does not exist";
    if (!fs::is_directory(from, ec))
        return "Path \"" + source + "\" is not a directory or you don't have access!";
    if (::rename(source.c_str(), destination.c_str()) == 0)
        return {};
    if (is_link(destination))
        return "Path \"" + destination + "\" is a link";
    fs::create_directories(destination, ec);
    if (ec)
        return ec.message();
    // Listed whole first: renaming an entry while the walk stands on it makes
    // the walk look at a path that is gone (a link's target, for one).
    std::vector<std::pair<fs::path, bool>> entries; // below from, a folder (not a link to one)
    for (fs::recursive_directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code step;
        entries.emplace_back(it->path().lexically_relative(from), it->is_directory(step) && !it->is_symlink(step));
    }
    if (ec)
        return ec.message();
    for (const auto& [relative, folder] : entries) {
        // Lexically: a link below the folder is moved as itself to its own place,
        // never to wherever it points.
        const fs::path target = fs::path(destination) / relative;
        if (folder) {
            // Folders come before what they hold: each is looked at before anything goes into it.
            if (is_link(target))
                return "Path \"" + target.string() + "\" is a link";
            std::error_code step;
            fs::create_directories(target, step);
            if (step)
                return step.message();
        } else if (::rename((from / relative).c_str(), target.c_str()) != 0) {
            return std::strerror(errno);
        }
    }
    fs::remove_all(from, ec);
    return ec ? ec.message() : std::string();
}

bool move_payload(const std::string& working_folder)
{
    LogScope scope("move_payload_dir");
    const std::string source = working_folder + "/" + kPayloadFolder;
    std::error_code ec;
    fs::directory_iterator it(source, ec);
    if (ec) {
        write_log("move_payload_dir() - Failed to read the subdir content");
        return false;
    }
    // Entries are gathered first: moving them while listing would disturb the listing.
    std::vector<fs::directory_entry> entries;
    for (; !ec && it != fs::directory_iterator(); it.increment(ec))
        entries.push_back(*it);
    // What the listing did not reach is not moved, and goes with the folder below.
    bool failed = static_cast<bool>(ec);
    if (failed)
        write_log("move_payload_dir() - Failed to read the subdir content");
    for (const fs::directory_entry& entry : entries) {
        const std::string path = entry.path().string();
        std::error_code type_error;
        fs::file_status st = fs::status(entry.path(), type_error);
        if (type_error) {
            write_log("move_payload_dir() - The path " + entry.path().filename().string() + " is not a file type.");
            continue;
        }
        // A link to a folder moves as a link: merging would walk where it points.
        if (fs::is_directory(st) && !entry.is_symlink(type_error)) {
            write_log("move_payload_dir() - Moving " + path);
            std::string error = move_directory(path, working_folder + "/" + entry.path().filename().string());
            if (!error.empty()) {
                write_log("move_payload_dir() - Move subdir from " + path + " to " + working_folder +
                          " failed. Error code is:" + error);
                failed = true;
            }
            continue;
        }
        const std::string destination = working_folder + "/" + path.substr(path.rfind('/') + 1);
        if (::rename(path.c_str(), destination.c_str()) != 0) {
            write_log("move_payload_dir() - Move file from " + path + " to " + destination +
                      " failed. Error code is:" + std::strerror(errno));
            failed = true;
        }
    }
    fs::remove_all(source, ec);
    if (ec)
        write_log("move_payload_dir() - Remove dir " + source + " Failed. Error code is:" + ec.message());
    scope.end();
    if (failed)
        write_log("Moving the contents of the payload directory failed.");
    return failed;
}

bool file_exists(const std::string& path)
{
    std::error_code ec;
    return fs::exists(path, ec);
}

// Reads what the decision of the system's branch needs, logging the parse of
// the installer configuration as it goes.
RollbackFacts gather_rollback_facts(const std::string& working_folder)
{
    RollbackFacts facts;
    facts.is_17g = get_is_system_17g();
    if (facts.is_17g) {
        facts.config_present = file_exists(working_folder + "/PIEConfig.xml");
        if (!facts.config_present)
            return facts;
        std::string err;
        std::optional<InstallerConfiguration> config = read_installer_configuration(working_folder, &err);
        if (!config) {
            write_log("Parsing PIEConfig.xml Failed with error " + err);
        } else {
            write_log("Parsing PIEConfig.xml Success");
            facts.redfish_rollback_required = config->RedfishRollbackRequired;
        }
        return facts;
    }
    facts.attempted_by_plugin = file_exists(working_folder + "/rollback_attempt.txt");
    const std::string package_path = working_folder + "/package.xml";
    facts.package_present = file_exists(package_path);
    if (facts.attempted_by_plugin || !facts.package_present)
        return facts;
    std::string err;
    std::optional<PackageDescription> package = read_package_file(package_path, &err);
    facts.package_readable = package.has_value();
    if (package) {
        facts.lu_category = package->LUCategory.value;
        facts.rollback_capable = package->FMPWrapperInformation.Update.rollback;
    }
    return facts;
}

} // namespace

int collect_payload_files(const std::string& folder, std::vector<std::string>& list)
{
    VisitedDirectories visited;
    return collect(folder, list, visited);
}

bool copy_dir(const std::string& source, const std::string& destination)
{
    VisitedDirectories visited;
    return copy_tree(source, destination, visited);
}

bool move_payload_dir(PackageContext& package, bool copy_required)
{
    if (collect_payload_files(kPayloadFolder, package.payload_files) != 0)
        package.payload_files.clear();
    if (!copy_required)
        return false;
    const size_t prefix = std::strlen(kPayloadFolder) + 1;
    for (std::string& entry : package.payload_files) {
        entry.erase(0, std::min(prefix, entry.size()));
        write_log("vector::" + entry);
    }
    if (get_is_system_17g()) {
        write_log("System is 17G Copying the contents of the payload directory.");
        if (copy_dir(package.working_folder + "/" + kPayloadFolder, package.working_folder)) {
            write_log("Copy the contents of the payload directory failed.");
            return true;
        }
        return false;
    }
    return move_payload(package.working_folder);
}

RollbackDecision decide_framework_rollback(const RollbackFacts& facts)
{
    if (facts.is_17g) {
        if (!facts.config_present || !facts.redfish_rollback_required)
            return {false, "UpdRollBack through framework: 17G Redfish UpdRollBack is not supported, framework need "
                           "not rollback."};
        return {true,
                "UpdRollBack through framework: 17G Redfish UpdRollBack is supported, framework need to do rollback."};
    }
    if (facts.attempted_by_plugin)
        return {false, "UpdRollBack through framework: UpdRollBack done by IE module, framework need not rollback."};
    if (!facts.package_present)
        return {false, "UpdRollBack through Framework:  Package.xml is absent."};
    if (!facts.package_readable)
        return {false, "UpdRollBack through Framework: isRollbackSupported(): XML parsing error."};
    if (facts.lu_category != "Network" && facts.lu_category != "Fibre Channel")
        return {false, "UpdRollBack through Framework:  Module is NOT-NIC, hence framework not attempting rollback."};
    if (!facts.rollback_capable)
        return {false, "UpdRollBack through Framework:  Rollback is not supported, hence not needed by framework."};
    return {true, "UpdRollBack through framework: Module is NIC and rollback supported but not attempted by IE."};
}

void framework_rollback(const PackageContext& package)
{
    const std::string& folder = package.working_folder;
    RollbackDecision decision = decide_framework_rollback(gather_rollback_facts(folder));
    write_log(decision.message);
    if (!decision.run_tool)
        return;
    if (write_rollback_list(folder, package.payload_files)) {
        write_log("UpdRollBack through framework: UpdRollBack.lst file could not be created.");
        return;
    }
    run_rollback_tool();
}

bool write_rollback_list(const std::string& folder, const std::vector<std::string>& entries)
{
    if (entries.empty())
        return true;
    // Relative to the folder's descriptor, never through a link the plugin left.
    util::UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    std::string error = "cannot open the folder " + folder + ": " + std::strerror(errno);
    util::UniqueFd fd;
    if (dir)
        fd = util::create_file_at(dir.get(), kRollbackList, 0666, &error);
    if (!fd) {
        write_log(std::string("Error creating file ") + kRollbackList);
        write_log(error);
        return true;
    }
    auto put = [&fd](const std::string& text) {
        if (!util::write_all(fd.get(), text))
            write_log(std::string("Error writing to ") + kRollbackList + " file: " + std::strerror(errno));
    };
    for (const std::string& entry : entries) {
        put("./" + entry);
        put("\n");
    }
    return false;
}

void run_rollback_tool()
{
    // The tool's own limit: 60000 seconds (16 h 40 min).
    ExecOutcome outcome;
    {
        // A termination signal waits for the tool to end by itself.
        TerminationBusy tool_running;
        outcome = exec_command("UpdRollBack", 60000);
        // A signal while the tool ran: its result is logged below, then the run ends.
        termination_take_over();
    }
    if (outcome.code != EXEC_COMPLETED) {
        write_log("UpdRollBack through framework: Command Failed. Return Code:  " + std::to_string(outcome.code));
        return;
    }
    if (!outcome.exit_status || !WIFEXITED(*outcome.exit_status))
        return; // ended by a signal
    const int exit_code = WEXITSTATUS(*outcome.exit_status);
    if (exit_code == 0)
        write_log("UpdRollBack through framework: Sucessful with exit code: 0");
    else
        write_log("UpdRollBack through framework: Command Failed with exit Code:  " + std::to_string(exit_code));
}
