#include "model/extract/extract.h"

#include <vector>

#include "log_scope.h"
#include "logger.h"
#include "own_executable.h"
#include "termination.h"

bool extract(const std::string& target, ExtractResult* result, std::string* reason)
{
    LogScope scope("extract");
    TerminationBusy busy;
    const OwnExecutable& exe = own_executable();
    std::vector<std::string> notes;
    ExtractResult r;
    if (exe.path.empty())
        r = ExtractResult::ExecutablePathFailed;
    else if (!exe.valid())
        r = ExtractResult::KitFileOpenFailed;
    else
        r = extract_archive(exe.fd, target, &notes);
    for (const auto& note : notes)
        write_log("extract() - " + note);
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
    if (reason)
        *reason = notes.empty() ? extract_result_text(r) : notes.front();
    return r == ExtractResult::Success;
}
