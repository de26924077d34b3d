#pragma once
// One update package per machine. The decision is an flock on a root-only
// file, which no other user can open and which every process of the run holds
// (the plugin inherits it), so a run whose framework was killed keeps the lock
// until its last process ends. The pid file tells peers who holds the lock, and
// the abstract-namespace socket lets older packages of the family see a run.
#include <string>

inline constexpr const char* kLockFilePath = "/var/log/vorn/updatepackage/.lock";
inline constexpr const char* kInstanceSocketName = "Global\\QR_KIT_43654888-901F-4DA1-BAF0-5F3CA4EAB806";

// Where the lock lives: the pid file (the run lock lies beside it as
// ".run.lock") and the abstract socket name.
struct InstanceLockNames {
    std::string lock_path = kLockFilePath;
    std::string socket_name = kInstanceSocketName;
};

// Takes the lock under names; true when this process may not run. When the lock cannot be
// taken for a reason other than another run, *failure says why (empty when
// another instance is the reason). A socket name held by a process of another,
// unprivileged user is logged and passed over. A working folder that a dead run
// left behind is removed (and logged).
// Taking it under other names than before lets go of what was held under the old ones.
bool acquire_instance_lock(const InstanceLockNames& names, std::string* failure = nullptr);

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

// At the end of a run that was not killed: puts a new run lock file, with what
// the old one records, in the old one's place, so that a process the plugin
// left running with the old lock blocks no later run.
void renew_run_lock();
