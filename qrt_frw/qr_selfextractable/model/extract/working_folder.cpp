#include "model/extract/working_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <uuid/uuid.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "create_dir_checked.h"
#include "log_scope.h"
#include "logger.h"
#include "model/extract/extract.h"
#include "release_mode.h"
#include "util/child_process.h"
#include "util/unique_fd.h"
#include "util/utf8.h"

namespace
{

using util::UniqueFd;

// Copies src to dst through a temporary name, so a half-written copy never
// carries the final name and a link at dst is replaced, not followed.
bool copy_file_into(const std::string& src, const std::string& dst, int* err)
{
    UniqueFd in(::open(src.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {
    };
    if (!in || ::fstat(in.get(), &st) != 0) {
        *err = errno;
        return false;
    }
    const std::string tmp = dst + ".qrcopy";
    ::unlink(tmp.c_str());
    UniqueFd out(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out) {
        *err = errno;
        return false;
    }
    bool ok = true;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(in.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ok = false;
            break;
        }
        if (n == 0)
            break;
        for (ssize_t done = 0; done < n;) {
            ssize_t w = ::write(out.get(), buf + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w < 0) {
                ok = false;
                break;
            }
            done += w;
        }
        if (!ok)
            break;
    }
    if (ok && ::fchmod(out.get(), st.st_mode & 0777) != 0)
        ok = false;
    if (ok && ::close(out.release()) != 0)
        ok = false;
    if (ok && ::rename(tmp.c_str(), dst.c_str()) != 0)
        ok = false;
    if (!ok) {
        *err = errno;
        out.reset();
        ::unlink(tmp.c_str());
    }
    return ok;
}

std::string current_directory()
{
    std::error_code ec;
    auto p = std::filesystem::current_path(ec);
    return ec ? std::string() : p.string();
}

} // namespace

std::string temp_folder_base(const char* tmpdir)
{
    std::string base = tmpdir ? tmpdir : "/tmp";
    if (base.empty() || base.front() != '/' || !util::is_valid_utf8(base))
        return "";
    // A trailing slash would make lstat look through a link.
    std::string probe = base;
    while (probe.size() > 1 && probe.back() == '/')
        probe.pop_back();
    struct stat st {
    };
    if (::lstat(probe.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
        return "";
    return base;
}

std::string unique_temp_folder_path(const std::string& base)
{
    uuid_t id;
    uuid_generate_random(id);
    char text[37];
    uuid_unparse_lower(id, text);
    return base.empty() ? std::string(text) : base + "/" + text;
}

StatusCode compuate_space_and_extract(std::string* folder)
{
    LogScope scope("compuate_space_and_extract");
    const std::string path = unique_temp_folder_path(temp_folder_base(::getenv("TMPDIR")));
    bool created = false;
    {
        LogScope create("create_temporary_folder");
        created = create_dir_checked(path, 01555);
        write_log(created ? "create_temporary_folder() - Directory successfully created"
                          : "create_temporary_folder() - Directory creation failed");
    }
    if (!created)
        return status::kTempFolderFailed;
    write_log("Unique Temporary Folder Path << " + path + " >> is Created");
    scope.end();
    if (folder)
        *folder = path;
    return status::kSuccess;
}

void correct_linux_dir_structure(const std::string& folder)
{
    LogScope scope("correct_linux_dir_structure");
    const std::string sub = folder + "/l64";
    std::error_code ec;
    std::filesystem::directory_iterator it(sub, ec);
    if (ec) {
        write_log("correct_linux_dir_structure() - Failed to read the subdir content");
        return;
    }
    write_log("correct_linux_dir_structure() - Inside the subdir: " + sub);
    write_log("correct_linux_dir_structure() - Extraction Path is: " + folder);
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        const std::string source = it->path().string();
        std::error_code type_ec;
        const auto type = it->symlink_status(type_ec).type();
        if (type_ec || type != std::filesystem::file_type::regular) {
            write_log("correct_linux_dir_structure() - The path " + source + " is not a file type.");
            continue;
        }
        const std::string destination = folder + "/" + it->path().filename().string();
        int err = 0;
        if (copy_file_into(source, destination, &err))
            write_log("correct_linux_dir_structure() - Copying of file from " + source + " to " + destination +
                      " success");
        else
            write_log("correct_linux_dir_structure() - copying of file from " + source + " to " + destination +
                      " failed. Error code is:" + std::to_string(err));
    }
}

bool add_execute_permission(const std::string& folder)
{
    LogScope scope("add_execute_permission");
    util::ChildOptions chmod;
    chmod.argv = {"chmod", "-R", "+x", folder};
    chmod.search_path = true;
    chmod.out = util::ChildStream::null();
    chmod.err = util::ChildStream::null();
    // Waiting keeps the plugin from being started before its execute bit is set.
    const util::ChildResult r = util::run_child(chmod);
    if (!r.started) {
        write_log("add_execute_permission() - Failed to start chmod: " + std::string(std::strerror(r.start_error)));
        return false;
    }
    write_log("add_execute_permission() - Successfully changed the permission of the extraction folder");
    return true;
}

void delete_tmp_folder(const std::string& folder)
{
    LogScope scope("delete_tmp_folder");
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    if (ec)
        write_log("delete_tmp_folder() - Failed to delete temp folder. Error type is: " + ec.message());
    else
        write_log("delete_tmp_folder() - Deleting the temp path is successful");
}

std::string login_name_of(unsigned uid, const std::string& passwd_file)
{
    std::ifstream in(passwd_file);
    const std::string want = std::to_string(uid);
    std::string line;
    // name:password:uid:...; the uid must match as a whole field.
    while (std::getline(in, line)) {
        const size_t name_end = line.find(':');
        if (name_end == 0 || name_end == std::string::npos || line[0] == '#')
            continue;
        const size_t uid_begin = line.find(':', name_end + 1);
        if (uid_begin == std::string::npos)
            continue;
        const size_t uid_end = line.find(':', uid_begin + 1);
        if (line.compare(uid_begin + 1, uid_end == std::string::npos ? std::string::npos : uid_end - uid_begin - 1,
                         want) == 0)
            return line.substr(0, name_end);
    }
    return "Unknown";
}

std::string effective_user_name()
{
    return login_name_of(::geteuid());
}

namespace
{

void fix_up(const std::string& folder)
{
    correct_linux_dir_structure(folder);
    if (add_execute_permission(folder))
        write_log("pre_install_check() - Execution permission successfully added.");
    else
        write_log("pre_install_check() - Failed to add the execution permission");
}

} // namespace

StatusCode prepare_working_folder(WorkingFolder* out, const std::function<void()>& after_extraction)
{
    WorkingFolder result;
    if (!is_release_mode()) {
        write_log("pre_install_check() - In debug mode, skipping the space check and KIT extraction");
        result.path = current_directory();
        write_log("pre_install_check() - Extraction path is: " + result.path);
        result.ready = !result.path.empty() && ::chdir(result.path.c_str()) == 0;
        if (result.ready)
            fix_up(result.path);
        if (out)
            *out = result;
        return status::kSuccess;
    }
    std::string folder;
    if (compuate_space_and_extract(&folder) != status::kSuccess)
        return status::kTempFolderFailed;
    logger_set_temp_folder_path(folder);
    write_log("pre_install_check() - Temp location is: " + folder);
    result.path = folder;
    if (!extract(folder)) {
        write_log("pre_install_check() - Extraction failed, reading from current directory");
    } else if (::chdir(folder.c_str()) != 0) {
        write_log("pre_install_check() - Failed to change into " + folder + ": " + std::strerror(errno));
    } else {
        result.ready = true;
        write_log("pre_install_check() - KIT extraction success");
        write_log("Extraction Success");
        if (after_extraction)
            after_extraction();
        write_log("pre_install_check() - System type is linux. Correcting the Dir structure");
        // The folder may be relative to the directory just left.
        fix_up(current_directory());
    }
    if (out)
        *out = result;
    return status::kSuccess;
}
