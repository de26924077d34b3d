#pragma once
// Checks of the documents a package carries or its plugin writes (package_xml_checks.cpp,
// pieconfig_checks.cpp, plugin_output_checks.cpp), each read
// the way the framework reads it (same encodings, same pull reader, same
// value rules). They only add to `problems`.
#include <string>
#include <vector>

#include "mkpackage/package_checks.h"
#include "qr_context_evaluator/package_update_elements/package_description.h"

// package.xml: encoding, well-formedness, the values the reader rejects, and
// the fields validation needs. Returns the description when it could be read.
bool check_package_xml(const std::string& folder, std::vector<PackageProblem>& problems, PackageDescription* out);

// PIEConfig.xml: readable, both plugins present with commands, outputs and a
// time limit; every program a command starts is an executable file under l64.
// Sets *redfish_rollback to the configuration's RedfishRollbackRequired.
void check_pieconfig_xml(const std::string& folder, std::vector<PackageProblem>& problems, bool* redfish_rollback);

// An example inventory document of the plugin, judged against the package.
void check_inventory_example(const std::string& path, const PackageDescription* package,
                             std::vector<PackageProblem>& problems);

// An example execution document of the plugin.
void check_execution_example(const std::string& path, std::vector<PackageProblem>& problems);
