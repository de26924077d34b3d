#pragma once
// One update package per machine: a lock file naming the owner's process id
// plus an abstract-namespace socket whose bind the kernel makes atomic.
#include <string>

inline constexpr const char* kLockFilePath = "/var/log/vorn/updatepackage/.lock";

// Takes both guards; never fails, every problem maps to one of the two answers.
// The socket stays open (and the name bound) until the process exits.
bool acquire_instance_lock();

// Deletes the lock file (only called by the owner).
void release_instance_lock();

// Test seam: lock file path and socket name.
void instance_lock_set_for_tests(const std::string& lock_path, const std::string& socket_name);
