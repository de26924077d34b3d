#pragma once
// One update package per machine: a lock file naming the owner's process id
// plus an abstract-namespace socket whose bind the kernel makes atomic.
#include <string>

inline constexpr const char* kLockFilePath = "/var/log/vorn/updatepackage/.lock";

// Takes both guards; true when this process may not run. The socket decides
// who holds the lock; only the holder writes the lock file. When the holder
// cannot write the lock file the run is refused too, with *failure saying
// why (empty when another instance is the reason). The socket stays open (and
// the name bound) until the process exits.
bool acquire_instance_lock(std::string* failure = nullptr);

// Deletes the lock file this process wrote.
void release_instance_lock();

// Test seam: lock file path and socket name.
void instance_lock_set_for_tests(const std::string& lock_path, const std::string& socket_name);
