// TEMPORARY weak stand-ins until the extraction module lands.
#include "flows.h"

__attribute__((weak)) StatusCode run_extract_command(const CommandLineOptions&) { return status::kFailure; }
__attribute__((weak)) std::optional<uint64_t> get_kit_size() { return 0; }
__attribute__((weak)) std::optional<uint64_t> get_free_space_mib() { return 100000; }
__attribute__((weak)) void delete_tmp_folder(const std::string&) {}
