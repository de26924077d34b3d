#include "qr_logger/logger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>

#include "util/file_io.h"
#include "util/printable.h"
#include "util/unique_fd.h"
#include "util/utf8.h"

namespace
{

struct Logger {
    std::string exe_file_name;
    std::string package_base_name;
    std::string start_directory;
    std::string support_folder;
    std::string package_log_path;
    std::string debug_log_path;
    std::string ascii_log_path;
    std::string unicode_log_path;
    std::string main_log_path;
    std::string execution_xml_text;
    std::string inventory_xml_text;
    std::string package_xml_text;
    std::string temp_folder_path;
    std::vector<DeviceResult> device_results;
    bool unicode_log_enabled = false;
    bool ascii_log_enabled = false;
    // Direct: entries go to the files. Kept: entries wait in memory until
    // logger_start_run; a refused start stays there and writes its whole
    // record at close_logs, so it never touches the holder's files.
    enum class Mode { Direct, Kept } mode = Mode::Direct;
    std::string kept_main, kept_package, kept_debug;
};

std::mutex g_init_mutex;
std::atomic<Logger*> g_logger{nullptr};

constexpr std::string_view kSeparator = "\n\n====================================================================\n\n";
constexpr std::string_view kTag = "<< PACKAGE LOG >>";
constexpr off_t kKeepLimit = 500000;

// Debug-log entries of open LogBatch scopes, oldest first.
std::mutex g_batch_mutex;
std::atomic<int> g_batch_depth{0};
std::string g_batch;
constexpr size_t kBatchFlush = size_t{64} << 10;

Logger* logger()
{
    return g_logger.load(std::memory_order_acquire);
}

std::string self_exe_path()
{
    char buf[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return {};
    return std::string(buf, static_cast<size_t>(n));
}

// What a path names when it is no regular file, for the message that refuses it.
const char* file_kind(mode_t mode)
{
    switch (mode & S_IFMT) {
    case S_IFIFO:
        return "a FIFO";
    case S_IFCHR:
        return "a character device";
    case S_IFBLK:
        return "a block device";
    case S_IFSOCK:
        return "a socket";
    case S_IFDIR:
        return "a directory";
    case S_IFLNK:
        return "a symbolic link";
    default:
        return "no regular file";
    }
}

// A log target must be a regular file: a FIFO or a device would hold the run
// in its open, or take the log somewhere it does not belong.
void report_not_regular(const std::string& path, mode_t mode)
{
    std::fprintf(stderr, "The log file %s is %s, not a regular file; it is not written.\n",
                 util::printable_text(path).c_str(), file_kind(mode));
}

// Opens a log file without following a link and without ever waiting (a FIFO
// opens at once or fails); null unless it is a regular file.
util::UniqueFd open_log_file(const std::string& path, int flags, bool report)
{
    util::UniqueFd fd(::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666));
    struct stat st {
    };
    if (fd && (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))) {
        if (report)
            report_not_regular(path, st.st_mode);
        fd.reset();
    }
    return fd;
}

// The only way entries reach a file: append to an existing file, never create.
// A link or a FIFO planted after preparation is not followed.
enum class AppendResult { Ok, OpenFailed, WriteFailed };
AppendResult append_to_file(const std::string& path, std::string_view bytes)
{
    if (path.empty())
        return AppendResult::OpenFailed;
    util::UniqueFd fd = open_log_file(path, O_WRONLY | O_APPEND, false);
    if (!fd)
        return AppendResult::OpenFailed;
    struct stat before {
    };
    const bool sized = ::fstat(fd.get(), &before) == 0;
    if (util::write_all(fd.get(), bytes))
        return AppendResult::Ok;
    // Half an entry (a full disk) is taken back: the log ends with whole ones.
    if (sized) {
        [[maybe_unused]] const int cut = ::ftruncate(fd.get(), before.st_size);
    }
    return AppendResult::WriteFailed;
}

// Set when an entry could not be appended to the main or the package log (a
// full disk): the exit sequence says so on standard error.
std::atomic<bool> g_main_log_lost{false};
std::atomic<bool> g_package_log_lost{false};

bool prepare_log_file(const std::string& path)
{
    if (path.empty())
        return false;
    struct stat lst {
    };
    const bool exists = ::lstat(path.c_str(), &lst) == 0;
    if (exists && S_ISLNK(lst.st_mode)) {
        // A link is never written through; removing it as a directory fails.
        if (::rmdir(path.c_str()) != 0)
            return false;
    } else if (exists && !S_ISREG(lst.st_mode)) {
        report_not_regular(path, lst.st_mode);
        return false;
    }
    const bool keep = exists && lst.st_size <= kKeepLimit && open_log_file(path, O_RDONLY, false).valid();
    const int flags = keep ? (O_WRONLY | O_APPEND) : (O_WRONLY | O_CREAT | O_TRUNC);
    return open_log_file(path, flags, true).valid();
}

std::string command_line_text()
{
    // Arguments after the program name, each followed by one space.
    auto raw = util::read_file("/proc/self/cmdline");
    std::string out;
    if (!raw)
        return out;
    size_t pos = raw->find('\0');
    while (pos != std::string::npos && pos + 1 < raw->size()) {
        size_t end = raw->find('\0', pos + 1);
        if (end == std::string::npos)
            end = raw->size();
        out.append(*raw, pos + 1, end - pos - 1);
        out.push_back(' ');
        pos = end;
    }
    return out;
}

std::string start_banner(const Logger& l)
{
    std::string text;
    // The program's name and arguments may hold any bytes: no line breaks or
    // terminal controls of theirs reach the log.
    text += "<< PACKAGE LOG (" + util::printable_text(l.package_base_name) + ") >>\n";
    text += "===============> Update Package application started <===============\n\n";
    text += "Commands:  " + util::printable_text(self_exe_path()) + " " + util::printable_text(command_line_text()) +
            "\n\n";
    text += "Date:      " + local_timestamp();
    text += kSeparator;
    return text;
}

AppendResult write_start_banner(const Logger& l, const std::string& path)
{
    return append_to_file(path, start_banner(l));
}

std::string debug_header(const Logger& l)
{
    return std::string(kSeparator) + l.debug_log_path + " Starts here " + "\nDate:      " + local_timestamp() +
           std::string(kSeparator);
}

// Prepares a user log, records its canonical path and writes its banner.
bool prepare_user_log(Logger& l, std::string& path)
{
    if (!prepare_log_file(path))
        return false;
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) == nullptr)
        return false;
    path = resolved;
    return write_start_banner(l, path) != AppendResult::WriteFailed;
}

void prepare_files(Logger& l)
{
    if (!prepare_log_file(l.package_log_path))
        return;
    if (write_start_banner(l, l.package_log_path) == AppendResult::WriteFailed)
        return;
    if (!prepare_log_file(l.main_log_path))
        return;
    if (write_start_banner(l, l.main_log_path) == AppendResult::WriteFailed)
        return;
    if (!prepare_log_file(l.debug_log_path))
        return;
    if (append_to_file(l.debug_log_path, debug_header(l)) == AppendResult::WriteFailed)
        return;
    if (l.unicode_log_enabled && !prepare_user_log(l, l.unicode_log_path))
        return;
    if (l.ascii_log_enabled)
        prepare_user_log(l, l.ascii_log_path);
}

struct Files {
    bool main = false;
    bool package = false;
    bool tagged = false;
    bool debug = false;
};

Files files_of(LogTarget t)
{
    switch (t) {
    case LogTarget::Debug:
        return {false, false, false, true};
    case LogTarget::Package:
        return {false, true, false, false};
    case LogTarget::PackageTagged:
        return {false, true, true, false};
    case LogTarget::Main:
        return {true, false, false, false};
    case LogTarget::MainPackageTaggedDebug:
        return {true, true, true, true};
    case LogTarget::MainPackage:
        return {true, true, false, false};
    case LogTarget::MainPackageTagged:
        return {true, true, true, false};
    case LogTarget::MainDebug:
        return {true, false, false, true};
    }
    return {};
}

void write_main(Logger& l, const std::string& entry)
{
    if (l.mode == Logger::Mode::Kept) {
        l.kept_main += entry;
        return;
    }
    if (append_to_file(l.main_log_path, entry) != AppendResult::Ok)
        g_main_log_lost = true;
    if (l.ascii_log_enabled)
        append_to_file(l.ascii_log_path, entry);
    if (l.unicode_log_enabled)
        append_to_file(l.unicode_log_path, entry);
}

void write_package(Logger& l, std::string_view message, bool tagged)
{
    std::string entry;
    if (tagged)
        entry = kTag;
    entry.append(message);
    entry += "\n\n";
    if (l.mode == Logger::Mode::Kept)
        l.kept_package += entry;
    else if (append_to_file(l.package_log_path, entry) != AppendResult::Ok)
        g_package_log_lost = true;
}

void write_debug(Logger& l, const std::string& entry)
{
    if (l.mode == Logger::Mode::Kept)
        l.kept_debug += entry;
    else
        append_to_file(l.debug_log_path, entry);
}

// Caller holds g_batch_mutex.
void flush_batch(Logger& l)
{
    if (g_batch.empty())
        return;
    write_debug(l, g_batch);
    g_batch.clear();
}

std::string entry_of(std::string_view message)
{
    std::string e(message);
    e += "\n\n";
    return e;
}

// The user log of a refused start: prepared only now, with its banner and the whole run.
void write_kept_user_log(Logger& l, bool enabled, std::string& path)
{
    if (enabled && prepare_log_file(path)) {
        char resolved[PATH_MAX];
        if (::realpath(path.c_str(), resolved) != nullptr)
            append_to_file(resolved, start_banner(l) + l.kept_main);
    }
}

// A refused start appends its whole record to the shared files in one write
// each, and neither prepares, truncates nor removes any of them.
void close_kept(Logger& l)
{
    if (!l.package_log_path.empty() &&
        append_to_file(l.package_log_path, start_banner(l) + l.kept_package + debug_header(l) + l.kept_debug) ==
            AppendResult::WriteFailed)
        g_package_log_lost = true;
    if (!l.main_log_path.empty() &&
        append_to_file(l.main_log_path, start_banner(l) + l.kept_main) == AppendResult::WriteFailed)
        g_main_log_lost = true;
    write_kept_user_log(l, l.unicode_log_enabled, l.unicode_log_path);
    write_kept_user_log(l, l.ascii_log_enabled, l.ascii_log_path);
}

// Writes one update-result line to the main log first, then the package log.
void result_line(Logger& l, std::string_view main_text, std::string_view package_text, bool tagged = false)
{
    write_main(l, entry_of(main_text));
    write_package(l, package_text, tagged);
}

} // namespace

void init_logger(const LogSetup& setup)
{
    std::string folder = setup.folder;
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    std::lock_guard<std::mutex> lock(g_init_mutex);
    if (logger())
        return;
    auto* l = new Logger(); // for the rest of the process
    if (setup.user_log_kind == 2) {
        l->ascii_log_enabled = true;
        l->ascii_log_path = setup.user_log_path.empty() ? "ascii_log.txt" : setup.user_log_path;
    } else if (setup.user_log_kind == 1) {
        l->unicode_log_enabled = true;
        l->unicode_log_path = setup.user_log_path.empty() ? "unicode.txt" : setup.user_log_path;
    }
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd))
        l->start_directory = cwd;

    std::string exe = self_exe_path();
    // A name that is not UTF-8 still gets its logs, under a name with U+FFFD for the bad bytes.
    std::string name = util::to_valid_utf8(exe.substr(exe.find_last_of('/') + 1));
    if (!exe.empty() && !name.empty()) {
        l->exe_file_name = name;
        l->package_base_name = name.substr(0, name.find(".BIN"));
        l->support_folder = folder + "support/";
        l->package_log_path = l->support_folder + l->package_base_name + ".log";
        l->main_log_path = folder + l->package_base_name + ".txt";
        l->debug_log_path = l->support_folder + l->package_base_name + "_debug_log.txt";
    }
    if (setup.keep_entries_until_start)
        l->mode = Logger::Mode::Kept;
    g_logger.store(l, std::memory_order_release);
    if (!setup.keep_entries_until_start)
        prepare_files(*l);
}

void logger_start_run(bool holder)
{
    Logger* l = logger();
    if (!l || l->mode != Logger::Mode::Kept || !holder)
        return;
    l->mode = Logger::Mode::Direct;
    prepare_files(*l);
    // Only the files that were prepared exist; the others take nothing.
    if (append_to_file(l->package_log_path, l->kept_package) == AppendResult::WriteFailed)
        g_package_log_lost = true;
    write_main(*l, l->kept_main);
    if (append_to_file(l->debug_log_path, l->kept_debug) == AppendResult::WriteFailed)
        g_package_log_lost = true; // the debug log ends up in the package log
    l->kept_main.clear();
    l->kept_package.clear();
    l->kept_debug.clear();
}

void write_log(std::string_view message, LogTarget target)
{
    Logger* l = logger();
    if (!l)
        return;
    // Log files hold UTF-8 only: bytes of a path that are not UTF-8 become
    // U+FFFD instead of making the merge of the debug log refuse the block.
    std::string clean;
    if (!util::is_valid_utf8(message)) {
        clean = util::to_valid_utf8(message);
        message = clean;
    }
    std::unique_lock<std::mutex> batch_lock;
    if (g_batch_depth.load() > 0 && l->mode == Logger::Mode::Direct) {
        batch_lock = std::unique_lock<std::mutex>(g_batch_mutex);
        if (target == LogTarget::Debug && g_batch_depth.load() > 0) {
            g_batch.append(message).append("\n\n");
            if (g_batch.size() >= kBatchFlush)
                flush_batch(*l);
            return;
        }
        // Held until this entry is written, so no batched entry can overtake it.
        flush_batch(*l);
    }
    Files f = files_of(target);
    std::string entry = entry_of(message);
    if (f.main)
        write_main(*l, entry);
    if (f.package)
        write_package(*l, message, f.tagged);
    if (f.debug)
        write_debug(*l, entry);
}

LogBatch::LogBatch()
{
    std::lock_guard<std::mutex> lock(g_batch_mutex);
    ++g_batch_depth;
}

LogBatch::~LogBatch()
{
    std::lock_guard<std::mutex> lock(g_batch_mutex);
    if (--g_batch_depth > 0)
        return;
    if (Logger* l = logger())
        flush_batch(*l);
    g_batch.clear();
}

void log_update_result(uint8_t exit_code)
{
    Logger* l = logger();
    if (!l)
        return;
    const std::string header = "==============================> Update Result <==========================\n\n";
    result_line(*l, header, header, true);

    const char* verdict = nullptr;
    bool devices = false;
    switch (exit_code) {
    case 0:
        verdict = "Update complete";
        devices = true;
        break;
    case 1:
    case 3:
    case 4:
    case 5:
        verdict = "Update was not applied";
        break;
    case 2:
    case 14:
        verdict = "Update ready to be applied at reboot";
        devices = true;
        break;
    case 15:
    case 16:
        verdict = "Update ready to be applied at container power cycle.";
        devices = true;
        break;
    default:
        break;
    }
    if (verdict)
        result_line(*l, verdict, verdict);
    if (devices) {
        for (const DeviceResult& raw : l->device_results) {
            // Names and versions come from documents: no line of theirs may pass for one of the log's.
            const DeviceResult d{util::printable_text(raw.device_name), util::printable_text(raw.application_name),
                                 util::printable_text(raw.new_version), util::printable_text(raw.previous_version)};
            result_line(*l, "Device: " + d.device_name, "Devic: " + d.device_name);
            result_line(*l, "Application: " + d.application_name, "Application: " + d.application_name);
            if (!d.previous_version.empty())
                result_line(*l, "Previous version: " + d.previous_version, "Previous version: " + d.previous_version);
            result_line(*l, "New version: " + d.new_version, "New version: " + d.new_version);
        }
    }
    const std::string rule = "\n\n" + std::string(73, '=');
    result_line(*l, rule, rule);
}

void append_file_to_debug_log(const std::string& path)
{
    Logger* l = logger();
    if (!l)
        return;
    auto text = util::read_file(path);
    if (!text || !util::is_valid_utf8(*text))
        return;
    write_log(kSeparator, LogTarget::Debug);
    write_log(path + " Starts here", LogTarget::Debug);
    write_log(kSeparator, LogTarget::Debug);
    write_log(*text, LogTarget::Debug);
}

void close_logs(uint8_t exit_code)
{
    Logger* l = logger();
    if (!l)
        return;
    const std::string ts = local_timestamp();
    const std::string stamp = "<< PACKAGE LOG (" + ts + ") >>";
    const std::string name = "<< PACKAGE LOG (" + util::printable_text(l->package_base_name) + ") >>";
    write_log(stamp, LogTarget::Package);
    write_log(stamp, LogTarget::Debug);
    write_log("<<" + ts + ">>", LogTarget::Main);
    write_log(name, LogTarget::Package);
    write_log(name, LogTarget::Debug);
    write_log(name, LogTarget::Main);
    write_log("Update Package finished.  Exit code = " + std::to_string(exit_code), LogTarget::Main);
    write_log("<<" + ts + ">>", LogTarget::Main);
    if (l->mode == Logger::Mode::Kept) {
        close_kept(*l);
        return;
    }
    if (l->debug_log_path.empty())
        return;
    {
        // A batch still open (the run ends from another thread) gives up what waits.
        std::lock_guard<std::mutex> lock(g_batch_mutex);
        flush_batch(*l);
    }
    auto debug = util::read_file(l->debug_log_path);
    // The debug log goes once the package log holds it; on a full disk it
    // stays as it is, whole, and is merged by the next run.
    if (debug && append_to_file(l->package_log_path, util::to_valid_utf8(*debug)) != AppendResult::Ok) {
        g_package_log_lost = true;
        return;
    }
    ::unlink(l->debug_log_path.c_str());
}

std::string local_timestamp()
{
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char buf[32];
    size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return std::string(buf, n);
}

#define QR_LOGGER_GETTER(fn, field)                                                                                    \
    std::string fn()                                                                                                   \
    {                                                                                                                  \
        Logger* l = logger();                                                                                          \
        return l ? l->field : std::string();                                                                           \
    }
QR_LOGGER_GETTER(logger_package_base_name, package_base_name)
QR_LOGGER_GETTER(logger_exe_file_name, exe_file_name)
QR_LOGGER_GETTER(logger_support_folder, support_folder)
QR_LOGGER_GETTER(logger_start_directory, start_directory)
QR_LOGGER_GETTER(logger_package_log_path, package_log_path)
QR_LOGGER_GETTER(logger_main_log_path, main_log_path)
QR_LOGGER_GETTER(logger_debug_log_path, debug_log_path)
QR_LOGGER_GETTER(logger_temp_folder_path, temp_folder_path)
QR_LOGGER_GETTER(logger_execution_xml_text, execution_xml_text)
QR_LOGGER_GETTER(logger_inventory_xml_text, inventory_xml_text)
QR_LOGGER_GETTER(logger_package_xml_text, package_xml_text)
#undef QR_LOGGER_GETTER

void logger_set_temp_folder_path(const std::string& path)
{
    if (Logger* l = logger())
        l->temp_folder_path = path;
}

void logger_append_execution_xml_text(std::string_view text)
{
    if (Logger* l = logger())
        l->execution_xml_text.append(text);
}

void logger_append_inventory_xml_text(std::string_view text)
{
    if (Logger* l = logger())
        l->inventory_xml_text.append(text);
}

void logger_append_package_xml_text(std::string_view text)
{
    if (Logger* l = logger())
        l->package_xml_text.append(text);
}

void logger_set_device_results(std::vector<DeviceResult> results)
{
    if (Logger* l = logger())
        l->device_results = std::move(results);
}

// Declared for the tests only (tests/support/logger_reset.h): a run never
// drops its Logger.
void drop_logger()
{
    std::lock_guard<std::mutex> lock(g_init_mutex);
    delete g_logger.exchange(nullptr);
    std::lock_guard<std::mutex> batch_lock(g_batch_mutex);
    g_batch.clear();
}

bool logger_main_log_lost()
{
    return g_main_log_lost.load();
}

bool logger_package_log_lost()
{
    return g_package_log_lost.load();
}
