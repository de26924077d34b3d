#pragma once
// The model of PIEConfig.xml: how the framework drives the package's plugin.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// A command whose result the plugin writes to a file.
struct CommandWithOutput {
    std::string Command;
    std::string Output; // file name relative to the working folder
    bool operator==(const CommandWithOutput&) const = default;
};

// One plugin entry (inventory or execution).
struct PluginConfig {
    uint64_t type = 0;
    std::string description;
    uint64_t timeout = 0; // seconds
    std::string Startfile;
    std::string CliToStdout;      // command
    std::string CliforceToStdout; // command
    CommandWithOutput CliToFile;
    CommandWithOutput CliforceToFile;
    std::vector<std::string> modules;
    std::vector<std::pair<uint32_t, std::string>> messages; // (id, text)
    bool operator==(const PluginConfig&) const = default;
};

// An optional feature; an empty name means the feature is absent.
struct FeatureConfig {
    std::string name;
    std::string value;          // commandLine value
    std::string valueSeperator; // commandLine separator
    bool operator==(const FeatureConfig&) const = default;
};

struct InstallerConfiguration {
    std::string OperatingSystem;
    bool CopyRequired = true;             // false only for the text "0"
    bool RebootRequired = false;          // true only for the text "1"
    bool RedfishRollbackRequired = false; // true only for the text "1"
    PluginConfig inventory_plugin;        // the Plugin described "Inventory"
    PluginConfig execution_plugin;        // the last other Plugin
    FeatureConfig extract_drivers;        // Feature "ExtractDrivers"
    FeatureConfig install_drivers_only;   // Feature "InstallDriversOnly"
    FeatureConfig install_path;           // Feature "InstallPath"
    FeatureConfig disable_force_update;   // Feature "DisableForceUpdate"
    FeatureConfig selective_update;       // Feature "SelectiveUpdate"
    bool operator==(const InstallerConfiguration&) const = default;
};
