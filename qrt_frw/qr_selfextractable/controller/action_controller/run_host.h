#pragma once
// What a run takes from the machine besides its options and package: handed
// down from run_package, so that production runs the real one and tests hand
// in fakes without any global being set.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "qr_common_utility/own_executable.h"
#include "qr_selfextractable/model/singleinstance/instance_lock.h"

struct RunHost {
    // The program and arguments that start a reboot; started, never waited for.
    std::vector<std::string> reboot_command;
    // The identity module's update-permission bits (UpdatePermission).
    std::function<uint32_t()> update_permissions;
    // The package file: this program with its archive appended.
    OwnExecutable program;
    // The pid file and socket name of the one-package-per-machine lock.
    InstanceLockNames lock;
    // The folder of the main log, with its final '/'; the package and debug logs go to its "support/".
    std::string log_folder;
};

// The machine itself: "sudo shutdown -r now", the platform library's
// identity-module query, this program's own file, the fixed lock and log places.
RunHost real_run_host();
