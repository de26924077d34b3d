#pragma once
// The private working folder of a run: its unique path, the extraction into
// it, the post-extraction fix-ups and its deletion.
#include <functional>
#include <string>
#include <vector>

#include "qr_common_utility/own_executable.h"
#include "qr_common_utility/status_code.h"

// Base folder for the working folder: TMPDIR when set, else "/tmp"; "" (the
// current directory) when that is empty, a symbolic link, not UTF-8 or not
// absolute. tmpdir is the variable's value, nullptr when unset.
std::string temp_folder_base(const char* tmpdir);

// base + "/" + a random lower-case version-4 UUID; just the UUID for base "".
std::string unique_temp_folder_path(const std::string& base);

// Why a folder cannot hold the working folder's private parent.
enum class WorkBaseFit : uint8_t {
    Fit,
    Missing,
    NotDirectory, // another file type, or a symbolic link
    NotRootOwned, // another user could rename what root makes in it
    OpenToOthers, // writable by group or others without the sticky bit
    NoExec,       // its file system is mounted noexec: the plugin could not start
};
WorkBaseFit check_work_base(const std::string& base);
// The reason as a phrase after the folder's name ("is mounted noexec ...").
const char* work_base_fit_text(WorkBaseFit fit);

// Where the working folder may go, in order: the TMPDIR rule's base (the
// current directory for ""), then "/var/tmp", then beside the log folder.
std::vector<std::string> work_base_candidates(const char* tmpdir);

// Creates the working folder (mode 1555) inside a fresh private parent (mode
// 0700, mkdtemp) in the first fit base of bases; a base that does not fit is
// logged with its reason. The first base is created when missing (as TMPDIR
// always was); later ones only serve when they exist. Status 0 with *folder
// set, or 114 with *problem saying why (naming the noexec mount option and
// TMPDIR when that was what stood in the way).
StatusCode create_working_folder(const std::vector<std::string>& bases, std::string* folder, std::string* problem);

// create_working_folder over work_base_candidates(TMPDIR).
StatusCode compuate_space_and_extract(std::string* folder, std::string* problem = nullptr);

// Copies the regular files directly inside folder/l64 up into folder.
void correct_linux_dir_structure(const std::string& folder);

// Runs "chmod -R +x folder"; true when the command could be started.
bool add_execute_permission(const std::string& folder);

// Removes folder and everything below it, logging the outcome; the private
// parent made for it goes too. Nothing mounted below it is entered (such a
// mount and the folders holding it stay): false when anything stayed.
bool delete_tmp_folder(const std::string& folder);

// What a run that dies leaves behind of folder: its private parent when this
// process made one for it, else folder itself.
std::string working_folder_footprint(const std::string& folder);

// Login name of uid in a file laid out like "/etc/passwd" (the first entry
// with that uid), "Unknown" when the file or the entry is missing. Read
// directly rather than through NSS: the program is static and must not load
// glibc's NSS modules.
std::string login_name_of(unsigned uid, const std::string& passwd_file = "/etc/passwd");

// The login name of the effective user for the "User: " line of a run.
std::string effective_user_name();

struct WorkingFolder {
    std::string path;    // the folder the flows work in
    bool ready = false;  // release: the archive was extracted into it; debug: the current folder was taken
    std::string problem; // why no folder could be made (status 114)
};

// Prepares the working folder of a run: in release mode a new folder with the
// archive of program extracted into it, in debug mode the current folder; then changes
// into it and applies the fix-ups. after_extraction runs right after a
// successful extraction is logged, before the fix-ups. Status 0, or 114 when
// the folder cannot be created.
StatusCode prepare_working_folder(const OwnExecutable& program, WorkingFolder* out,
                                  const std::function<void()>& after_extraction = {});
