#pragma once
// The run record as its JSON document ("{package}.json", one line of
// "history.jsonl"; docs/result-document.md): a pure function of the record,
// how the run ended and the few facts of the moment of writing.
#include <chrono>
#include <cstdint>
#include <string>

#include "qr_common_utility/status_code.h"
#include "qr_result_record/record.h"

namespace result_record
{

inline constexpr int kSchemaVersion = 2;

struct RunEnd {
    StatusCode status = 0;
    int exit_code = 0;
    std::string exit_code_name; // as logged, e.g. "Exit Code = 1 (Failure)"
    bool lock_holder = false;   // only the holder of the instance lock writes "{package}.json"
};

// What the document takes from the moment it is written.
struct WrittenAt {
    std::chrono::system_clock::time_point now;
    int64_t duration_ms = 0; // since the run began
    int64_t pid = 0;
    std::string host_name;
    std::string main_log, package_log;
};

// The record, built once, as an indented document and as one line (both
// without the final line feed; all text valid UTF-8).
struct Rendered {
    std::string document;
    std::string line;
};
Rendered render_record(const Record& record, const RunEnd& end, const WrittenAt& at);

} // namespace result_record
