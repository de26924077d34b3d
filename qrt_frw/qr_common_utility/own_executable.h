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

// Process-wide, initialised on first call.
const OwnExecutable& own_executable();

// Final path component of the program file, "" when unknown.
std::string own_executable_name();

// Test seam: use this file instead of /proc/self/exe (before the first call).
void own_executable_set_path_for_tests(const std::string& path);
