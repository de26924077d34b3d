#include "qr_selfextractable/controller/selfextractable_controller/selfextractable_controller.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "qr_common_utility/create_dir_checked.h"
#include "qr_common_utility/own_executable.h"
#include "qr_common_utility/release_mode.h"
#include "qr_common_utility/termination.h"
#include "qr_logger/logger.h"
#include "qr_result_record/result_record.h"
#include "qr_result_record/result_writer.h"
#include "qr_selfextractable/controller/selfextractable_controller/signature_gate.h"
#include "qr_selfextractable/model/extract/kit_size.h"
#include "qr_selfextractable/model/extract/working_folder.h"
#include "qr_selfextractable/model/singleinstance/instance_lock.h"
#include "qr_selfextractable/utility/command_line.h"
#include "qr_selfextractable/utility/exit_code.h"
#include "qr_selfextractable/utility/pager.h"
#include "qr_selfextractable/view/framework_cli/framework_cli.h"
#include "util/child_process.h"
#include "util/printable.h"

namespace
{

void create_log_folders(const std::string& folder)
{
    if (!create_dir_checked(folder, 0755))
        std::printf("Failed to create Support Directory\n");
    else if (!create_dir_checked(folder + "support/", 0755))
        std::printf("Failed to create Debug Support Directory\n");
}

void init_package_log(const CommandLineOptions& o, const std::string& folder)
{
    LogSetup setup;
    setup.folder = folder;
    setup.keep_entries_until_start = true;
    // With both user logs asked for, the Unicode one wins.
    if (o.unicode_log_given) {
        setup.user_log_kind = 1;
        setup.user_log_path = o.unicode_log_path;
    } else if (o.log_given) {
        setup.user_log_kind = 2;
        setup.user_log_path = o.log_path;
    }
    init_logger(setup);
    write_log("Log initalized");
}

// Copies the plugin's "*.log" files of a folder into the debug log.
void harvest_plugin_logs(const std::string& folder)
{
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return;
    while (dirent* e = ::readdir(dir)) {
        std::string name = e->d_name;
        if (name.size() <= 4 || name.compare(name.size() - 4, 4, ".log") != 0)
            continue;
        std::string path = folder + "/" + name;
        struct stat st {
        };
        if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            append_file_to_debug_log(path);
    }
    ::closedir(dir);
}

// False when the working folder is still there (something in it could not be removed).
bool cleanup_temp_folder(StatusCode status)
{
    write_log("delete_temp_dir -begin");
    const std::string start = logger_start_directory();
    if (is_release_mode()) {
        const std::string folder = logger_temp_folder_path();
        struct stat st {
        };
        if (!folder.empty() && ::stat(folder.c_str(), &st) == 0) {
            write_log("Temp dir exist");
            if (status == status::kFailure)
                harvest_plugin_logs(folder);
            if (!start.empty() && ::chdir(start.c_str()) != 0)
                write_log("delete_temp_dir - failed to change to the start directory");
            return delete_tmp_folder(folder);
        } else {
            write_log("Temp dir does not exist");
        }
    } else if (status == status::kFailure || status == status::kNotApplicable) {
        harvest_plugin_logs(start);
        if (!start.empty() && ::chdir(start.c_str()) != 0)
            write_log("delete_temp_dir - failed to change to the start directory");
    }
    return true;
}

std::atomic<bool> g_owns_lock{false};

int finish_run(StatusCode status, bool owns_lock)
{
    const int code = map_exit_code(status);
    const std::string name = exit_code_name(code);
    write_log("Error code before being mapped: " + std::to_string(status));
    write_log(name);
    write_log("main() - Exit Code = " + name);
    if (owns_lock)
        release_instance_lock();
    // A folder that stayed stays recorded: the next start tries again.
    if (cleanup_temp_folder(status) && owns_lock)
        forget_run_working_folder();
    // Not while a plugin process killed on its time limit may still be in the
    // kernel, flashing: it keeps the lock until it is gone.
    if (owns_lock && !util::child_left_behind())
        renew_run_lock();
    logger_set_temp_folder_path("");
    close_logs(static_cast<uint8_t>(code));
    result_record::write_result_documents({status, code, name, owns_lock});
    std::fflush(stdout);
    return code;
}

// Runs on the termination watcher once no busy section is left.
[[noreturn]] void exit_on_signal(int signal)
{
    const std::string text = std::string("Interrupted by signal ") + std::to_string(signal) + " (SIG" +
                             sigabbrev_np(signal) + "); the run is ended and cleaned up.";
    write_log("main() - " + text, LogTarget::MainDebug);
    end_pager();
    std::fprintf(stderr, "%s\n", text.c_str());
    result_record::set_error(text);
    std::_Exit(finish_run(status::kFailure, g_owns_lock.load()));
}

} // namespace

bool check_space_compatibility(const OwnExecutable& program, std::string* problem_out)
{
    std::string problem;
    auto size = get_kit_size(program, &problem);
    if (!problem.empty())
        write_log("main() - " + problem, LogTarget::MainDebug);
    if (problem_out)
        *problem_out = problem;
    auto free_mib = get_free_space_mib();
    write_log("For update need atleast " + (size ? std::to_string(*size) : std::string("0")) + " MB");
    write_log("The present free space on disk is " + (free_mib ? std::to_string(*free_mib) : std::string("0")) + " MB");
    return space_sufficient(size, free_mib, is_release_mode());
}

bool space_sufficient(std::optional<uint64_t> size_mib, std::optional<uint64_t> free_mib, bool release_mode)
{
    if (!release_mode)
        return free_mib.has_value();
    return size_mib && free_mib && *free_mib > *size_mib + 6;
}

int exit_sequence(StatusCode status, bool owns_lock)
{
    // A termination signal that came first owns the exit.
    if (!termination_claim_exit())
        termination_park();
    return finish_run(status, owns_lock);
}

StatusCode run_flow_guarded(const std::function<StatusCode()>& flow)
{
    std::string what = "an exception of unknown kind";
    try {
        return flow();
    } catch (const std::exception& ex) {
        what = ex.what();
    } catch (...) {
    }
    write_log("main() - Unexpected error: " + what, LogTarget::MainDebug);
    result_record::set_error("Unexpected error: " + what);
    std::fprintf(stderr, "Unexpected error: %s\n", what.c_str());
    return status::kFailure;
}

int run_package(const std::vector<std::string>& args, const RunHost& host)
{
    // Without root nothing is created or written: no log folder, no lock, no record of the run.
    if (::geteuid() != 0) {
        std::printf("%s Error: Package execution requires 'root' user privileges.\n",
                    util::printable_text(own_executable_name()).c_str());
        std::fflush(stdout);
        return map_exit_code(status::kNotRoot);
    }
    const bool watching = termination_install(exit_on_signal);
    // Busy until the exit sequence: a signal never has the exit run beside the run's work.
    std::optional<TerminationHold> starting(std::in_place);
    create_log_folders(host.log_folder);
    const CommandLineOptions options = parse_command_line(args);
    init_package_log(options, host.log_folder);
    if (!watching)
        write_log("main() - No thread can be started to watch for termination signals; they end the process "
                  "at once",
                  LogTarget::MainDebug);
    result_record::begin_run(args, options, std::string(kFrameworkVersion) + "." + kFrameworkBuild);
    // A reader of the history never meets a line that a run which died mid-write left torn.
    result_record::repair_history(host.log_folder + "history.jsonl");

    std::string lock_failure;
    const bool refused = acquire_instance_lock(host.lock, &lock_failure);
    logger_start_run(!refused);
    const bool owns_lock = !refused;
    g_owns_lock = owns_lock;

    StatusCode status = status::kSuccess;
    if (refused && !lock_failure.empty()) {
        // Not another instance: say what really stands in the way.
        write_log("main() - " + lock_failure, LogTarget::MainDebug);
        std::fprintf(stderr, "%s\n", lock_failure.c_str());
        result_record::set_error(lock_failure);
        status = status::kFailure;
    } else if (refused) {
        const char* text = "Exit code = 1 (An update package is already running. Wait until it is completed "
                           "before proceeding with another update.)";
        write_log(text);
        std::printf("%s\n", text);
        status = status::kAnotherInstance;
    } else if (auto ended = check_package_signature(options, host.program)) {
        // Before the space check, which already parses the archive's directory.
        status = *ended;
    } else if (std::string problem; !check_space_compatibility(host.program, &problem)) {
        // A package that cannot be read is not short of space: the line says which.
        const std::string text = problem.empty() ? "Not enough space available in Temp folder." : problem;
        std::printf("%s\n", text.c_str());
        write_log("main() - Insufficent space");
        result_record::set_error(text);
        status = status::kFailure;
    } else {
        if (!options.has_arguments)
            write_log("main() - Os type in not windows and no args present. Launching CLI mode");
        std::fflush(stdout);
        status = run_flow_guarded([&] { return launch_start_screen_cli(options, host); });
    }
    // A signal that came while the run was busy ends it here, through the watcher.
    starting.reset();
    return exit_sequence(status, owns_lock);
}
