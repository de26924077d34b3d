#pragma once
// The running program file: its absolute path and a read-only handle, opened
// once per process on first use. The appended archive is read through it.
#include <string>

struct OwnExecutable {
    std::string path;   // absolute path, "" when it cannot be determined
    int fd = -1;        // read-only descriptor of the running file itself, -1 when it cannot be opened
    int open_error = 0; // errno of the failed open
    bool valid() const { return fd >= 0; }
};

// Process-wide, initialised on first call: this program's own file.
const OwnExecutable& own_executable();

// Opens the program file at path (a busy file is retried); what
// own_executable() does with "/proc/self/exe".
OwnExecutable open_own_executable(const std::string& path);

// Final path component of the program file, "" when unknown.
std::string own_executable_name();
