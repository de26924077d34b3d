#pragma once
// Around the plugin's update run: the payload relocation before it and the
// framework-driven run of the package's rollback tool after it.
#include <string>
#include <vector>

#include "qr_context_evaluator/package_update_elements/package_context.h"

// Lists the files below "payload" into package.payload_files and, when
// copy_required, brings the payload up into the working folder (copied on a
// 17G system, moved otherwise). True when moving or copying failed.
bool move_payload_dir(PackageContext& package, bool copy_required);

// Appends the paths of the regular files below folder ("folder/..."),
// recursively, in directory order. 0, or -1 when folder or one of its entries
// at the top level cannot be read.
int collect_payload_files(const std::string& folder, std::vector<std::string>& list);

// Copies source's content into destination recursively (content and mode
// bits). True when it failed.
bool copy_dir(const std::string& source, const std::string& destination);

// What the framework rollback decides from; fields a branch does not consult stay unset.
struct RollbackFacts {
    bool is_17g = false;
    // 17G systems: the installer configuration.
    bool config_present = false;
    bool redfish_rollback_required = false; // false also when the configuration is unreadable
    // Other systems: the plugin's own attempt and the package description.
    bool attempted_by_plugin = false; // "rollback_attempt.txt" exists
    bool package_present = false;
    bool package_readable = false;
    std::string lu_category;       // LUCategory value
    bool rollback_capable = false; // FMPWrapperInformation/Update rollback
};

struct RollbackDecision {
    bool run_tool = false;
    std::string message; // the one line the decision logs
};

// The decision tree of the framework rollback, a function of its inputs.
RollbackDecision decide_framework_rollback(const RollbackFacts& facts);

// After a successful update: runs "UpdRollBack" with the payload list when the
// package needs the framework to do it. Never fails towards the caller.
void framework_rollback(const PackageContext& package);

// Writes folder + "/UpdRollBack.lst", one "./" + entry line each. True on
// failure (no entries, or the file cannot be created); write errors are logged.
bool write_rollback_list(const std::string& folder, const std::vector<std::string>& entries);

// Starts "./UpdRollBack" in the working folder and logs its outcome.
void run_rollback_tool();
