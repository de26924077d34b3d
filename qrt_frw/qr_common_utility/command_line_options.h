#pragma once
// The parsed command line: built once by parse_command_line, read-only afterwards.
#include <cstdint>
#include <string>

struct CommandLineOptions {
    std::string bmc_path;
    std::string install_path;
    std::string passthrough;
    std::string log_path;
    std::string unicode_log_path;
    std::string extract_path;
    std::string selective_update_list; // normalised: ';' and ' ' become ',', A-Z lower-cased
    std::string xml_path;
    std::string drivers_path;
    uint64_t inventory_timeout = 0; // seconds
    uint64_t update_timeout = 0;    // seconds

    bool has_arguments = false;
    bool invalid = false;
    bool help = false;
    bool silent = false;
    bool factory_install = false;
    bool force = false;
    bool check_only = false;
    bool reboot = false;
    bool include_option = false;
    bool debug_inventory = false;
    bool query_inventory = false;
    bool list = false;
    bool version = false;
    bool framework_version = false;
    bool installer_version = false;
    bool other_option_seen = false;
    bool no_verification = false; // -n: an unsigned package may run although keys are trusted
    bool verify = false;          // --verify: check the package's signature, run nothing

    bool passthrough_given = false;
    bool install_path_given = false;
    bool bmc_path_given = false;
    bool log_given = false;
    bool unicode_log_given = false;
    bool extract_given = false;
    bool selective_update_given = false;
    bool xml_given = false;
    bool drivers_given = false;
    bool inventory_timeout_given = false;
    bool update_timeout_given = false;
};
