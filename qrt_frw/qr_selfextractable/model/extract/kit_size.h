#pragma once
// Figures of the start-up space check: package size and free space, in MiB
// rounded down.
#include <cstdint>
#include <optional>
#include <string>

#include "qr_common_utility/own_executable.h"

// Sum of the uncompressed sizes of the archive members of program (the
// package file) that can be opened; nullopt when the program file or its
// archive cannot be opened, with *problem, when given, saying what is wrong
// with the package.
std::optional<uint64_t> get_kit_size(const OwnExecutable& program, std::string* problem = nullptr);

// Free blocks (root-reserved included) times block size on the file system of "/".
std::optional<uint64_t> get_free_space_mib();

// The same for the file system holding path.
std::optional<uint64_t> free_space_mib(const std::string& path);
