#pragma once
// What a flow holds about its package for the whole run: the description read
// once, whether the working folder is ready, and the payload list that
// relocation fills and the rollback reads.
#include <string>
#include <vector>

#include "qr_context_evaluator/package_update_elements/package_description.h"

struct PackageContext {
    PackageDescription description;         // empty (is_populated false) when nothing could be read
    bool prepared = false;                  // the working folder is ready; set once
    std::string source;                     // logged as the package source; nothing fills it
    std::vector<std::string> payload_files; // files found below "payload", in the order found
    std::string working_folder;             // the folder the package was extracted into
    // The result document of the update command that ran, when it was one that
    // writes a file (CliToFile or CliforceToFile); empty otherwise.
    std::string update_document;
};
