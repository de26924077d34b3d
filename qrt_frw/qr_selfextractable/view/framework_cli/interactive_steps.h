#pragma once
// The pieces of the interactive flow that talk to the user: the release-notes
// text, the yes/no answers, the device list and the update result. Texts are
// built here and printed by the flow.
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "qr_context_evaluator/package_update_elements/package_description.h"
#include "qr_selfextractable/controller/action_controller/action_controller.h"
#include "qr_selfextractable/model/interpreter/installed_version.h"

// The text shown in the pager before anything else happens.
std::string release_notes_text(const PackageDescription& package);

enum class Answer : uint8_t { Yes, No, Invalid };

// A typed line, cut at its first line feed and then at its first carriage
// return, compared exactly: "Y", "Yes", "y", "yes" or "N", "No", "n", "no".
Answer classify_answer(std::string_view line);

struct TypedAnswer {
    bool yes = false;          // false also at end of input
    bool end_of_input = false; // the input ended before a valid answer
    std::string text;          // the accepted line as typed, cut as for classify_answer
};

// Reads lines from fd until one is a valid answer, printing "Invalid input.\n"
// after each other line (a line longer than 4 KiB is none). A non-blocking fd
// is waited on. The end of the input counts as "no".
TypedAnswer read_answer(int fd, FILE* out = stdout);

// The device list: per installed version the device, how the versions
// compare and the three version lines; the power-cycle note when the package
// requires a reboot.
std::string installed_versions_text(const std::vector<InstalledVersion>& installed, bool reboot_required);

// Per update entry the device, its application and its status messages.
std::string update_entries_text(const std::vector<UpdateEntry>& entries);
