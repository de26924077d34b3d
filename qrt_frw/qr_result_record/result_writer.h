#pragma once
// Writes the run record when the run ends: "{package}.json" beside the main
// log, replaced atomically, and one line appended to "history.jsonl" there,
// which keeps the newest records only.
#include <cstddef>
#include <string>

#include "qr_common_utility/status_code.h"

namespace result_record
{

inline constexpr int kSchemaVersion = 2;
inline constexpr size_t kHistoryRecords = 1000;

struct RunEnd {
    StatusCode status = 0;
    int exit_code = 0;
    std::string exit_code_name; // as logged, e.g. "Exit Code = 1 (Failure)"
    bool lock_holder = false;   // only the holder of the instance lock writes "{package}.json"
};

// The record, built once, as an indented document and as one line (both
// without the final line feed; all text valid UTF-8).
struct Rendered {
    std::string document;
    std::string line;
};
Rendered render(const RunEnd& end);

// Writes both files into the main log's folder. The record never changes how
// a run ends; a file that cannot be written, and a main or package log that
// lost entries, are named on standard error.
void write_result_documents(const RunEnd& end);

// Building blocks, also for tests.
// Writes text to path through a temporary file in the same folder and a rename.
bool replace_file_atomically(const std::string& path, const std::string& text);
// Cuts a torn last line (no line feed) off the history, under the folder lock.
bool repair_history(const std::string& path);

// Appends one line with a single write on a file opened for appending, then
// keeps only the newest `keep` lines. Appends of parallel processes are
// serialised on the folder, so a trim never loses another's line. A torn last
// line found before is dropped; a line that cannot be written whole is cut
// back (false, errno set).
bool append_history_line(const std::string& path, std::string line, size_t keep = kHistoryRecords);

} // namespace result_record
