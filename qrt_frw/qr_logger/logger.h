#pragma once
// The package's log files: main, package, debug and user logs below the log
// folder (the fixed one in production). One process-wide Logger, created by
// init_logger; every call here is a silent no-op before that, and no logging
// failure is ever reported.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Which files receive an entry (see write_log).
enum class LogTarget : uint8_t {
    Debug = 0,
    Package = 1,
    PackageTagged = 2,
    Main = 3,
    MainPackageTaggedDebug = 4,
    MainPackage = 5,
    MainPackageTagged = 6,
    MainDebug = 7,
};

// One device line group of the update-result section.
struct DeviceResult {
    std::string device_name;
    std::string application_name;
    std::string new_version;
    std::string previous_version;
};

inline constexpr const char* kLogFolder = "/var/log/vorn/updatepackage/log/";
inline constexpr const char* kSupportFolder = "/var/log/vorn/updatepackage/log/support/";

// Where and how the process logs.
struct LogSetup {
    std::string folder = kLogFolder; // the main log; the package and debug logs go to its "support/"
    // Start-up: entries are kept in memory until logger_start_run, since the
    // files are shared with a run that may hold the instance lock.
    bool keep_entries_until_start = false;
    uint8_t user_log_kind = 0; // 1 Unicode user log, 2 ASCII user log, 0 none
    std::string user_log_path; // "" for the kind's default name
};

// Builds the Logger and prepares the log files; only the first call has any
// effect: a run logs into one place for its whole life.
void init_logger(const LogSetup& setup);

// After the instance lock is decided. The holder prepares the files (banners,
// size rule) and writes the kept entries. A refused start keeps its entries
// and, at close_logs, appends its whole record (banner, entries, closing lines,
// debug lines) to the package and main logs in one write each, never
// preparing, truncating or removing a file the holder uses.
void logger_start_run(bool holder);

// Appends message + "\n\n" to every file of the target (bytes that are not
// UTF-8 become U+FFFD).
void write_log(std::string_view message, LogTarget target = LogTarget::Debug);

// While one is alive (in any thread), entries for the debug log alone wait in
// memory and reach the file in appends of a few dozen KiB: a stage that logs a
// line per compared pair would otherwise open and close the file millions of
// times. Content and order are unchanged: an entry for any other file, the end
// of the last batch and close_logs first write what waits.
class LogBatch
{
  public:
    LogBatch();
    ~LogBatch();
    LogBatch(const LogBatch&) = delete;
    LogBatch& operator=(const LogBatch&) = delete;
};

// Writes the "Update Result" section for the given exit code.
void log_update_result(uint8_t exit_code);

// Copies a UTF-8 text file into the debug log behind a separator.
void append_file_to_debug_log(const std::string& path);

// Closing lines, then the debug log is folded into the package log and removed.
void close_logs(uint8_t exit_code);

// "%Y-%m-%d %H:%M:%S" in local time.
std::string local_timestamp();

// Accessors: getters give "" and setters do nothing before init_logger.
std::string logger_package_base_name();
std::string logger_exe_file_name();
std::string logger_support_folder();
std::string logger_start_directory();
std::string logger_package_log_path();
std::string logger_main_log_path();
// An entry could not be appended to the main or the package log since start.
bool logger_main_log_lost();
bool logger_package_log_lost();
std::string logger_debug_log_path();
std::string logger_temp_folder_path();
void logger_set_temp_folder_path(const std::string& path);
void logger_append_execution_xml_text(std::string_view text);
void logger_append_inventory_xml_text(std::string_view text);
void logger_append_package_xml_text(std::string_view text);
std::string logger_execution_xml_text();
std::string logger_inventory_xml_text();
std::string logger_package_xml_text();
void logger_set_device_results(std::vector<DeviceResult> results);
