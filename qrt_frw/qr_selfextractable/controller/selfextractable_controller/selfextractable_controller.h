#pragma once
// Process start-up and exit: everything between process start and the hand-over
// to the flows, and between their return and process exit.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "qr_common_utility/status_code.h"
#include "qr_selfextractable/controller/action_controller/run_host.h"

// Runs the whole package on host (real_run_host() in production); returns the process exit code.
int run_package(const std::vector<std::string>& args, const RunHost& host);

// Release mode needs both figures and more than 6 MiB beyond the package size;
// debug mode only needs the free-space figure.
bool space_sufficient(std::optional<uint64_t> size_mib, std::optional<uint64_t> free_mib, bool release_mode);

// Start-up space check: size of the package program and free space in MiB.
// *problem, when given, receives what is wrong with the package file when its
// size cannot be found (empty otherwise).
bool check_space_compatibility(const OwnExecutable& program, std::string* problem = nullptr);

// Runs a flow; an exception that escapes it is logged, reported on standard
// error and gives status 1, so the exit sequence still runs.
StatusCode run_flow_guarded(const std::function<StatusCode()>& flow);

// The exit sequence: logs the status, releases the lock, cleans up the working
// folder, writes the closing lines; returns the mapped exit code. When a
// termination signal has already taken over the exit, the caller is parked
// and the signal's exit sequence ends the process with exit code 1.
int exit_sequence(StatusCode status, bool owns_lock);
