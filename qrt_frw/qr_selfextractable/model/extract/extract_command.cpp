#include "qr_selfextractable/model/extract/extract_command.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "qr_common_utility/create_dir_checked.h"
#include "qr_common_utility/help_text.h"
#include "qr_common_utility/own_executable.h"
#include "qr_common_utility/remove_tree.h"
#include "qr_common_utility/termination.h"
#include "qr_logger/log_scope.h"
#include "qr_logger/logger.h"
#include "qr_selfextractable/model/extract/extract.h"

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

// Whether the folder the path names lies inside top, the outermost folder this
// run creates. Below top nothing exists yet, so the rest of the path can be
// judged by its text: a ".." that climbs out of top (EXISTING/new/..) would
// make the extraction write into a folder that existed before.
bool stays_inside_created(const std::string& path, const std::string& top)
{
    if (top.empty())
        return false;
    long depth = 1;
    for (size_t start = top.size(); start < path.size();) {
        size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        const std::string part = path.substr(start, end - start);
        if (part == "..")
            --depth;
        else if (!part.empty() && part != ".")
            ++depth;
        if (depth <= 0)
            return false;
        start = end + 1;
    }
    return true;
}

void refuse_existing_folder()
{
    const char* msg = "Invalid Command: Folder exists , retry with new folder name";
    write_log(msg);
    std::printf("%s\n", msg);
    print_help_text();
}

void remove_created(const std::string& top)
{
    if (top.empty())
        return;
    std::string why;
    if (!remove_tree(top, &why))
        write_log("run_extract_command() - Failed to remove " + top + ": " + why);
}

StatusCode run(const std::string& path, const OwnExecutable& program)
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
        refuse_existing_folder();
        return status::kInvalidCommandLine;
    }
    const std::string created = first_missing(path);
    if (!created.empty() && !stays_inside_created(path, created)) {
        refuse_existing_folder();
        return status::kInvalidCommandLine;
    }
    errno = 0;
    if (!create_dir_checked(path, 01755)) {
        const int err = errno;
        if (err != 0)
            std::fprintf(stderr, "Cannot create the folder %s: %s\n", path.c_str(), std::strerror(err));
        write_log("RecursiveCreateDirectory Directory Failed");
        write_log("Unable to create/access the extraction path directory");
        write_log("KIT extraction Failed");
        write_log("Extraction Failed");
        remove_created(created);
        return status::kFailure;
    }
    ExtractResult result = ExtractResult::ExtractFailed;
    std::string reason;
    if (extract(program, path, &result, &reason)) {
        write_log("KIT extraction Successfull");
        std::printf("Successfully extracted to %s\n", path.c_str());
        return status::kSuccess;
    }
    write_log(extract_result_text(result));
    write_log("KIT extraction Failed");
    write_log("Extraction Failed");
    remove_created(created);
    // Standard output keeps its fixed texts; the reason goes to standard error.
    std::fprintf(stderr, "Extraction failed: %s\n", reason.c_str());
    return status::kFailure;
}

} // namespace

StatusCode run_extract_command(const CommandLineOptions& options, const OwnExecutable& program)
{
    LogScope scope("run_extract_command");
    // A termination signal waits until what this run created is removed again.
    TerminationBusy busy;
    const StatusCode status = run(options.extract_path, program);
    scope.end();
    std::fflush(stdout);
    return status;
}
