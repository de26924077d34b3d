#pragma once
// Extraction of the program's own appended archive, with its log lines.
#include <string>

#include "qr_common_utility/own_executable.h"

#include "qr_selfextractable/model/extract/extract_archive.h"

// Extracts the whole archive of program (the running package) into the existing
// directory target (umask 700 while it runs). *result, when given, receives
// the outcome whose text the --extract command logs; *reason, when given, a
// one-line reason of a failure. A termination signal stops the extraction
// early (termination.h).
bool extract(const OwnExecutable& program, const std::string& target, ExtractResult* result = nullptr,
             std::string* reason = nullptr);
