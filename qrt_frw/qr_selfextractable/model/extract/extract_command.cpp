#include "model/extract/extract_command.h"

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "create_dir_checked.h"
#include "help_text.h"
#include "logger.h"
#include "model/extract/extract.h"
#include "own_executable.h"

namespace
{

// The outermost folder of path that does not exist yet, "" when path exists.
std::string first_missing(const std::string& path)
{
    struct stat st {
    };
    for (size_t pos = path.find('/', 1); pos != std::string::npos; pos = path.find('/', pos + 1)) {
        const std::string prefix = path.substr(0, pos);
        if (prefix.back() != '/' && ::lstat(prefix.c_str(), &st) != 0)
            return prefix;
    }
    return ::lstat(path.c_str(), &st) != 0 ? path : std::string();
}

void remove_created(const std::string& top)
{
    if (top.empty())
        return;
    std::error_code ec;
    std::filesystem::remove_all(top, ec);
    if (ec)
        write_log("run_extract_command() - Failed to remove " + top + ": " + ec.message());
}

StatusCode run(const std::string& path)
{
    if (path.empty()) {
        const std::string msg = own_executable_name() + " Error: Please provide a directory name for extraction.";
        std::printf("%s\n", msg.c_str());
        write_log(msg);
        return status::kInvalidCommandLine;
    }
    struct stat st {
    };
    if (::lstat(path.c_str(), &st) == 0 && (S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode))) {
        const char* msg = "Invalid Command: Folder exists , retry with new folder name";
        write_log(msg);
        std::printf("%s\n", msg);
        print_help_text();
        return status::kInvalidCommandLine;
    }
    const std::string created = first_missing(path);
    if (!create_dir_checked(path, 01755)) {
        write_log("RecursiveCreateDirectory Directory Failed");
        write_log("Unable to create/access the extraction path directory");
        write_log("KIT extraction Failed");
        write_log("Extraction Failed");
        remove_created(created);
        return status::kFailure;
    }
    ExtractResult result = ExtractResult::ExtractFailed;
    if (extract(path, &result)) {
        write_log("KIT extraction Successfull");
        std::printf("Successfully extracted to %s\n", path.c_str());
        return status::kSuccess;
    }
    write_log(extract_result_text(result));
    write_log("KIT extraction Failed");
    write_log("Extraction Failed");
    remove_created(created);
    return status::kFailure;
}

} // namespace

StatusCode run_extract_command(const CommandLineOptions& options)
{
    write_log("run_extract_command() - Begin");
    const StatusCode status = run(options.extract_path);
    write_log("run_extract_command() - End");
    std::fflush(stdout);
    return status;
}
