#pragma once
// One update package per machine. The decision is an flock on a root-only
// file, which no other user can open and which every process of the run holds
// (the plugin inherits it), so a run whose framework was killed keeps the lock
// until its last process ends. The pid file tells peers who holds the lock, and
// the abstract-namespace socket lets older packages of the family see a run.
#include <string>

inline constexpr const char* kLockFilePath = "/var/log/vorn/updatepackage/.lock";
inline constexpr const char* kRunLockPath = "/var/log/vorn/updatepackage/.run.lock";

// Takes the lock; true when this process may not run. When the lock cannot be
// taken for a reason other than another run, *failure says why (empty when
// another instance is the reason). A socket name held by a process of another,
// unprivileged user is logged and passed over. A working folder that a dead run
// left behind is removed (and logged).
bool acquire_instance_lock(std::string* failure = nullptr);

// Deletes the pid file this process wrote. The flock itself lasts until the
// last process of the run has ended.
void release_instance_lock();

// The run lock's descriptor while this process holds it, else -1: plugin
// starts keep it open so that the lock outlives a killed framework.
int instance_lock_descriptor();

// Records (in the root-only lock file) the working folder of this run, so that
// the next start removes it if this run dies without cleaning up.
void record_run_working_folder(const std::string& folder);

// Forgets the recorded working folder once the run has cleaned up after itself.
void forget_run_working_folder();

// Test seams: pid file path (the run lock lies beside it as ".run.lock") and socket name.
void instance_lock_set_for_tests(const std::string& lock_path, const std::string& socket_name);
