#pragma once
// The flows the dispatcher hands over to.
#include <cstdint>
#include <optional>
#include <string>

#include "command_line_options.h"
#include "status_code.h"

// Silent flow (-q).
StatusCode execute_in_silentmode(const CommandLineOptions& options);

// Interactive flow (no -q).
StatusCode execute_in_interactivemode(const CommandLineOptions& options);

// `--extract <path>`.
StatusCode run_extract_command(const CommandLineOptions& options);

// Whether the package description declares selective-update support.
bool package_supports_selective_update();

// Package size in MiB (sum of the members' sizes), nullopt when unknown.
std::optional<uint64_t> get_kit_size();

// Free space of the file system of "/" in MiB, nullopt when unknown.
std::optional<uint64_t> get_free_space_mib();

// Removes the working folder and everything below it.
void delete_tmp_folder(const std::string& folder);
