#pragma once
// Writes the run record when the run ends: "{package}.json" beside the main
// log, replaced atomically, and one line appended to "history.jsonl" there,
// which keeps the newest records only.
#include <cstddef>
#include <string>

#include "qr_result_record/record_json.h"

namespace result_record
{

inline constexpr size_t kHistoryRecords = 1000;

// The run's record (result_record.h) as it stands now.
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
// back (false, errno set). A failed trim does not fail the append.
bool append_history_line(const std::string& path, std::string line, size_t keep = kHistoryRecords);

} // namespace result_record
