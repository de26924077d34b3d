#pragma once
// What a package folder must hold before it is worth building: the checks of
// `mkpackage check` and of every build. The documents are read with the
// framework's own readers, so a folder passes exactly when the framework can
// read what it needs from it.
#include <string>
#include <vector>

// One problem found: the file (relative to the package folder), the field in
// it, and what is wrong. A warning is unusual but does not stop the package.
struct PackageProblem {
    std::string file;
    std::string field;
    std::string what;
    bool warning = false;
    // "{file}: {field}: {what}", with "warning: " in front of a warning.
    std::string line() const;
};

struct PackageCheckRequest {
    std::string folder;
    // Example outputs of the plugin (may be empty): an inventory document and
    // an execution document, checked as the framework would read them.
    std::string inventory_example;
    std::string execution_example;
};

// Every problem of the folder, errors and warnings in the order found.
std::vector<PackageProblem> check_package(const PackageCheckRequest& request);

// Empty when the framework can extract a member of this name (relative to the
// package folder), else why not. The build refuses such a member too.
std::string member_name_problem(const std::string& member);

// True when one of the problems is an error (the package would not run).
bool has_errors(const std::vector<PackageProblem>& problems);
