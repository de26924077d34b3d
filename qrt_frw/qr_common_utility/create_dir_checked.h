#pragma once
// Shared directory creation with the symbolic-link guard.
#include <sys/types.h>

#include <string>

// Creates path and its missing parents with mode (umask applies). An existing
// directory succeeds unless it is a symbolic link; an existing regular file
// fails. Refusals print their reason on standard output.
bool create_dir_checked(const std::string& path, mode_t mode);
