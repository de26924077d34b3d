/*
 * Finds a base folder that can hold a run's working folder, makes the folder inside a fresh
 * private parent, extracts the package into it and later removes both. prepare_working_folder
 * drives the release path: compuate_space_and_extract checks work_base_candidates in order with
 * check_work_base, and create_working_folder builds parent and folder, after which extract, chdir
 * and fix_up run. The parent's path is the one shared state, g_private_parent under
 * g_parent_mutex: set on creation, read by working_folder_footprint and cleared by
 * delete_tmp_folder. login_name_of reads a passwd-style file for the user name.
 */
#include "qr_selfextractable/model/extract/working_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "qr_common_utility/create_dir_checked.h"
#include "qr_common_utility/release_mode.h"
#include "qr_common_utility/remove_tree.h"
#include "qr_common_utility/termination.h"
#include "qr_logger/log_scope.h"
#include "qr_logger/logger.h"
#include "qr_selfextractable/model/extract/extract.h"
#include "util/child_process.h"
#include "util/random.h"
#include "util/unique_fd.h"
#include "util/utf8.h"

namespace
{

using util::UniqueFd;

// Copies src to dst through a temporary name, so a half-written copy never
// carries the final name and a link at dst is replaced, not followed.
bool copy_file_into(const std::string& src, const std::string& dst, int* err)
{
    // O_NOFOLLOW makes the open fail when src is a symbolic link; fstat on the opened descriptor
    // supplies the mode copied at the end.
    UniqueFd in(::open(src.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {
    };
    if (!in || ::fstat(in.get(), &st) != 0) {
        *err = errno;
        return false;
    }
    // A name of its own: a member that happens to be called like the copy
    // is never removed or written over.
    std::string tmp = dst + ".qrcopy.XXXXXX";
    // mkostemp fills in the six X characters and creates the file exclusively, so an existing name
    // is never reused; tmp then holds the real name used by rename and unlink.
    UniqueFd out(::mkostemp(tmp.data(), O_CLOEXEC));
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
        // write may take fewer bytes than asked: done advances by each return until all n bytes of
        // the chunk are out, and an interrupted call is retried.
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
    // Only the 0777 permission bits are carried over, so setuid, setgid and sticky bits of src are
    // not copied.
    if (ok && ::fchmod(out.get(), st.st_mode & 0777) != 0)
        ok = false;
    // release hands the descriptor to close so UniqueFd does not close it again, and a failing
    // close counts as a failed copy.
    if (ok && ::close(out.release()) != 0)
        ok = false;
    // tmp sits in the same folder as dst, so rename replaces dst in one step.
    if (ok && ::rename(tmp.c_str(), dst.c_str()) != 0)
        ok = false;
    // On any failure the temporary file is closed and unlinked, and dst is left as it was.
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
    // An error gives "" rather than throwing; prepare_working_folder then leaves ready false.
    return ec ? std::string() : p.string();
}

// The private parent of this process's working folder, removed with it.
std::mutex g_parent_mutex;
std::string g_private_parent;

std::string parent_of(std::string path)
{
    // Trailing slashes are dropped first: "/a/b/" gives "/a", "/a" gives "/", and a name with no
    // slash gives "".
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return "";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A private parent in base: mode 0700, owned by this process's user, made
// fresh so no other user can have prepared or can enter it.
bool make_private_parent(const std::string& base, std::string* parent, int* err)
{
    std::string name = base;
    while (!name.empty() && name.back() == '/')
        name.pop_back();
    // Trailing slashes are trimmed so "/tmp/" and "/tmp" both give "/tmp/vorn-update.XXXXXX";
    // mkdtemp replaces the Xs and creates the folder exclusively.
    name += "/vorn-update.XXXXXX";
    if (::mkdtemp(name.data()) == nullptr) {
        *err = errno;
        return false;
    }
    // mkdtemp honours the umask; the mode must be exactly owner-only.
    if (::chmod(name.c_str(), 0700) != 0) {
        *err = errno;
        ::rmdir(name.c_str());
        return false;
    }
    *parent = name;
    return true;
}

} // namespace

std::string temp_folder_base(const char* tmpdir)
{
    // A null tmpdir (TMPDIR unset) falls back to "/tmp"; a set but empty, relative or non-UTF-8
    // value gives "".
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
    unsigned char id[16];
    util::random_bytes(id, sizeof id);
    id[6] = static_cast<unsigned char>((id[6] & 0x0F) | 0x40); // version 4
    id[8] = static_cast<unsigned char>((id[8] & 0x3F) | 0x80); // RFC 4122 variant
    // 32 hex digits and 4 hyphens make 36 characters, plus the terminating NUL.
    char text[37];
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", id[0],
                  id[1], id[2], id[3], id[4], id[5], id[6], id[7], id[8], id[9], id[10], id[11], id[12], id[13], id[14],
                  id[15]);
    return base.empty() ? std::string(text) : base + "/" + text;
}

WorkBaseFit check_work_base(const std::string& base)
{
    struct stat st {
    };
    // lstat does not follow links, so a symbolic link at base reports NotDirectory; the checks run
    // in order and the first failing one is the reason.
    if (::lstat(base.c_str(), &st) != 0)
        return WorkBaseFit::Missing;
    if (!S_ISDIR(st.st_mode))
        return WorkBaseFit::NotDirectory;
    // Either root or the effective user may own the base.
    if (st.st_uid != 0 && st.st_uid != ::geteuid())
        return WorkBaseFit::NotRootOwned;
    // Group or other write access is accepted only with the sticky bit: "/tmp" at 1777 passes, a
    // folder at 0777 is OpenToOthers.
    if ((st.st_mode & 022) != 0 && (st.st_mode & S_ISVTX) == 0)
        return WorkBaseFit::OpenToOthers;
    struct statvfs vfs {
    };
    // A failing statvfs is not taken as noexec; the base is then Fit.
    if (::statvfs(base.c_str(), &vfs) == 0 && (vfs.f_flag & ST_NOEXEC) != 0)
        return WorkBaseFit::NoExec;
    return WorkBaseFit::Fit;
}

const char* work_base_fit_text(WorkBaseFit fit)
{
    switch (fit) {
    case WorkBaseFit::Fit:
        return "can hold the working folder";
    case WorkBaseFit::Missing:
        return "does not exist";
    case WorkBaseFit::NotDirectory:
        return "is not a directory";
    case WorkBaseFit::NotRootOwned:
        return "is not owned by root";
    case WorkBaseFit::OpenToOthers:
        return "is writable by other users and not sticky";
    case WorkBaseFit::NoExec:
        return "is on a file system mounted with the noexec option, where the package's programs cannot run";
    }
    // Reached only for a value outside the enumerators.
    return "cannot hold the working folder";
}

std::vector<std::string> work_base_candidates(const char* tmpdir)
{
    std::string first = temp_folder_base(tmpdir);
    if (first.empty())
        first = current_directory();
    // The first base is kept even when it is "" (current_directory failed); "/var/tmp" and the
    // parent of kLogFolder follow, each skipped when empty or equal to the first. With TMPDIR
    // unset that is "/tmp", "/var/tmp", then the log folder's parent.
    std::vector<std::string> bases{first};
    // Beside the log folder: ".../updatepackage" holds "log" and the lock file.
    for (std::string b : {std::string("/var/tmp"), parent_of(kLogFolder)})
        if (!b.empty() && b != first)
            bases.push_back(b);
    return bases;
}

StatusCode create_working_folder(const std::vector<std::string>& bases, std::string* folder, std::string* problem)
{
    LogScope scope("compuate_space_and_extract");
    std::string base;
    bool noexec_seen = false;
    std::string reasons;
    // The loop ends at the first base that checks Fit; bases after it are never looked at.
    for (size_t i = 0; i < bases.size() && base.empty(); ++i) {
        const std::string& candidate = bases[i];
        WorkBaseFit fit = check_work_base(candidate);
        // Only the first base is created when missing, with mode 0755, and then checked again; a
        // missing later base just adds its reason without a log line.
        if (fit == WorkBaseFit::Missing && i == 0) {
            // TMPDIR may name a folder still to be made; a failure is the old status 114.
            if (!create_dir_checked(candidate, 0755)) {
                write_log("create_temporary_folder() - Directory creation failed");
                if (problem)
                    *problem = "The temporary working folder cannot be created in " + candidate;
                return status::kTempFolderFailed;
            }
            fit = check_work_base(candidate);
        }
        // A first base that exists but is not a directory ends the search at once, while the same
        // result on a later base only adds to reasons.
        if (fit == WorkBaseFit::NotDirectory && i == 0) {
            write_log("create_temporary_folder() - Directory creation failed");
            if (problem)
                *problem = "The temporary working folder cannot be created in " + candidate + ": it " +
                           work_base_fit_text(fit);
            return status::kTempFolderFailed;
        }
        if (fit == WorkBaseFit::Fit) {
            base = candidate;
            if (i > 0)
                write_log("compuate_space_and_extract() - The working folder goes to " + base + " instead",
                          LogTarget::MainDebug);
            break;
        }
        // noexec_seen decides whether the final message adds the hint about the mount option.
        noexec_seen = noexec_seen || fit == WorkBaseFit::NoExec;
        const std::string why = candidate + " " + work_base_fit_text(fit);
        // Reasons are joined with "; ", e.g. "/tmp is not owned by root; /var/tmp does not exist".
        reasons += (reasons.empty() ? "" : "; ") + why;
        if (fit != WorkBaseFit::Missing)
            write_log("compuate_space_and_extract() - No working folder in " + why, LogTarget::MainDebug);
    }
    if (base.empty()) {
        std::string text = "The working folder cannot be created: " + reasons + ".";
        if (noexec_seen)
            text += " Mount the file system of TMPDIR (or \"/tmp\") without the noexec option, or set TMPDIR "
                    "to a root-owned folder on a file system that allows running programs.";
        write_log("compuate_space_and_extract() - " + text, LogTarget::MainDebug);
        if (problem)
            *problem = text;
        return status::kTempFolderFailed;
    }

    std::string parent;
    int err = 0;
    // The working folder goes one level down in a fresh 0700 parent, so its final path lies under
    // a folder only this user can enter.
    if (!make_private_parent(base, &parent, &err)) {
        const std::string text =
            "The private folder for the working folder cannot be created in " + base + ": " + std::strerror(err);
        write_log("compuate_space_and_extract() - " + text, LogTarget::MainDebug);
        if (problem)
            *problem = text;
        return status::kTempFolderFailed;
    }
    const std::string path = unique_temp_folder_path(parent);
    bool created = false;
    {
        LogScope create("create_temporary_folder");
        // Mode 01555: readable and enterable by all, writable by none, with the sticky bit.
        created = create_dir_checked(path, 01555);
        write_log(created ? "create_temporary_folder() - Directory successfully created"
                          : "create_temporary_folder() - Directory creation failed");
    }
    if (!created) {
        ::rmdir(parent.c_str());
        if (problem)
            *problem = "The temporary working folder cannot be created in " + parent;
        return status::kTempFolderFailed;
    }
    {
        // Recorded under the mutex that delete_tmp_folder and working_folder_footprint also take.
        std::lock_guard<std::mutex> lock(g_parent_mutex);
        g_private_parent = parent;
    }
    write_log("Unique Temporary Folder Path << " + path + " >> is Created");
    scope.end();
    if (folder)
        *folder = path;
    return status::kSuccess;
}

StatusCode compuate_space_and_extract(std::string* folder, std::string* problem)
{
    return create_working_folder(work_base_candidates(::getenv("TMPDIR")), folder, problem);
}

void correct_linux_dir_structure(const std::string& folder)
{
    LogScope scope("correct_linux_dir_structure");
    const std::string sub = folder + "/l64";
    std::error_code ec;
    // A missing or unreadable l64 folder is logged and nothing is copied.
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
        // symlink_status does not follow links, so only true regular files are copied; links,
        // subfolders and entries whose type cannot be read are skipped.
        const auto type = it->symlink_status(type_ec).type();
        if (type_ec || type != std::filesystem::file_type::regular) {
            write_log("correct_linux_dir_structure() - The path " + source + " is not a file type.");
            continue;
        }
        // The copy takes the entry's bare file name directly in folder; an existing entry of that
        // name is replaced through copy_file_into's rename.
        const std::string destination = folder + "/" + it->path().filename().string();
        int err = 0;
        // A failed copy is only logged with its errno; the loop goes on with the next entry and
        // the function reports nothing.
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

bool delete_tmp_folder(const std::string& folder)
{
    LogScope scope("delete_tmp_folder");
    std::string why;
    if (!remove_tree(folder, &why)) {
        write_log("delete_tmp_folder() - Failed to delete temp folder. Error type is: " + why);
        return false;
    }
    write_log("delete_tmp_folder() - Deleting the temp path is successful");
    std::lock_guard<std::mutex> lock(g_parent_mutex);
    // The parent is removed only when folder lies directly in the recorded parent, and the record
    // is cleared so a later call cannot remove it twice; when folder itself could not be removed,
    // the parent and the record stay.
    if (!g_private_parent.empty() && parent_of(folder) == g_private_parent) {
        // A failure here is logged, but the function still returns true.
        if (!remove_tree(g_private_parent, &why))
            write_log("delete_tmp_folder() - Failed to delete temp folder. Error type is: " + why);
        g_private_parent.clear();
    }
    return true;
}

std::string working_folder_footprint(const std::string& folder)
{
    std::lock_guard<std::mutex> lock(g_parent_mutex);
    if (!g_private_parent.empty() && parent_of(folder) == g_private_parent)
        return g_private_parent;
    return folder;
}

std::string login_name_of(unsigned uid, const std::string& passwd_file)
{
    std::ifstream in(passwd_file);
    const std::string want = std::to_string(uid);
    std::string line;
    // name:password:uid:...; the uid must match as a whole field.
    while (std::getline(in, line)) {
        const size_t name_end = line.find(':');
        // Entries with an empty name, no colon at all or a leading "#" are skipped.
        if (name_end == 0 || name_end == std::string::npos || line[0] == '#')
            continue;
        const size_t uid_begin = line.find(':', name_end + 1);
        if (uid_begin == std::string::npos)
            continue;
        const size_t uid_end = line.find(':', uid_begin + 1);
        // The third field is compared whole: in "root:x:0:0:..." name_end is 4, uid_begin 6 and
        // uid_end 8, so the one character "0" is compared with want, and a field "10" never
        // matches want "1". With no colon after the uid field the rest of the line is compared.
        if (line.compare(uid_begin + 1, uid_end == std::string::npos ? std::string::npos : uid_end - uid_begin - 1,
                         want) == 0)
            return line.substr(0, name_end);
    }
    // Also returned when the file cannot be opened, since getline then fails at once.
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

StatusCode prepare_working_folder(const OwnExecutable& program, WorkingFolder* out,
                                  const std::function<void()>& after_extraction)
{
    WorkingFolder result;
    // Debug mode works in the current directory: nothing is created or extracted, and the status
    // is 0 even when chdir fails, with ready false.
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
    {
        // Made and recorded as one step: the exit sequence of a termination
        // signal in between would not know the folder and leave it behind.
        TerminationBusy busy;
        if (compuate_space_and_extract(&folder, &result.problem) != status::kSuccess) {
            if (out)
                *out = result;
            return status::kTempFolderFailed;
        }
        logger_set_temp_folder_path(folder);
    }
    write_log("pre_install_check() - Temp location is: " + folder);
    result.path = folder;
    // An extraction or chdir failure still returns status 0 with path set and ready false; only a
    // folder that cannot be created gives 114.
    if (!extract(program, folder)) {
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
