/*
 * Extracts the archive appended to the program file into target inside a TerminationBusy section,
 * so a signal-driven exit does not run beside it. It logs the archive reader's notes and the
 * outcome, and gives the caller both the result code and a reason text.
 */
#include "qr_selfextractable/model/extract/extract.h"

#include <cstdio>
#include <vector>

#include "qr_common_utility/termination.h"
#include "qr_logger/log_scope.h"
#include "qr_logger/logger.h"

bool extract(const OwnExecutable& exe, const std::string& target, ExtractResult* result, std::string* reason)
{
    LogScope scope("extract");
    TerminationBusy busy;
    std::vector<std::string> notes;
    ExtractSummary summary;
    ExtractResult r;
    // An empty path and an unopened file are told apart before the archive is read at all.
    if (exe.path.empty())
        r = ExtractResult::ExecutablePathFailed;
    else if (!exe.valid())
        r = ExtractResult::KitFileOpenFailed;
    else
        r = extract_archive(exe.fd, target, &notes, {}, &summary);
    for (const auto& note : notes)
        write_log("extract() - " + note);
    if (r == ExtractResult::Success && summary.as_regular_files > 0) {
        // A package never creates links; the user learns that some were flattened.
        const std::string text =
            std::to_string(summary.as_regular_files) +
            " member(s) of the package are links or special files and were written as regular files.";
        std::printf("%s\n", text.c_str());
        write_log("extract() - " + text);
    }
    if (r == ExtractResult::Success) {
        write_log("file extracted successfully at " + target);
        write_log("extract() - KIT Extracted Successfully");
        write_log("Extraction success.");
    } else {
        write_log("extract() - Failed to extract the KIT");
        write_log("Failed to extract the KIT");
    }
    scope.end();
    if (result)
        *result = r;
    // The reason is the reader's first note when there is one, even on success, and otherwise the
    // generic text for the result code.
    if (reason)
        *reason = notes.empty() ? extract_result_text(r) : notes.front();
    return r == ExtractResult::Success;
}
