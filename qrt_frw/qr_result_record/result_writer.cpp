#include "qr_result_record/result_writer.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "qr_logger/logger.h"
#include "util/file_io.h"
#include "util/scope_exit.h"
#include "util/unique_fd.h"

namespace result_record
{
namespace
{

constexpr const char* kHistoryFile = "history.jsonl";
// A writer that holds the folder longer than this is stuck: append anyway
// (a single append never interleaves) and leave the trim to a later run.
constexpr auto kLockWait = std::chrono::seconds(5);

std::string folder_of(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

std::string file_name_of(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Holds an exclusive lock for the history: every writer takes it, so a trim
// (which replaces the file) never races with an append. The lock is a private
// file beside the history: any user can open the folder, and would hold every
// run up by locking it.
class HistoryLock
{
  public:
    explicit HistoryLock(const std::string& history)
    {
        fd_ = util::open_lock_file(folder_of(history) + "." + file_name_of(history) + ".lock");
        if (!fd_)
            return;
        const auto deadline = std::chrono::steady_clock::now() + kLockWait;
        while (::flock(fd_.get(), LOCK_EX | LOCK_NB) != 0) {
            if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() >= deadline)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        held_ = true;
    }
    ~HistoryLock()
    {
        if (held_)
            ::flock(fd_.get(), LOCK_UN);
    }
    HistoryLock(const HistoryLock&) = delete;
    HistoryLock& operator=(const HistoryLock&) = delete;
    bool held() const { return held_; }

  private:
    util::UniqueFd fd_;
    bool held_ = false;
};

// Keeps the newest `keep` lines of the file.
bool trim_history(const std::string& path, size_t keep)
{
    std::optional<std::string> text = util::read_file(path);
    if (!text)
        return false;
    size_t lines = 0;
    for (char c : *text)
        lines += c == '\n';
    if (lines <= keep)
        return true;
    size_t drop = lines - keep;
    size_t from = 0;
    while (drop > 0) {
        from = text->find('\n', from) + 1;
        --drop;
    }
    return replace_file_atomically(path, text->substr(from));
}

} // namespace

bool replace_file_atomically(const std::string& path, const std::string& text)
{
    std::string temp = folder_of(path) + "." + file_name_of(path) + ".XXXXXX";
    util::UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));
    if (!fd)
        return false;
    bool renamed = false;
    util::ScopeExit remove_temp([&] {
        if (!renamed)
            ::unlink(temp.c_str());
    });
    if (::fchmod(fd.get(), 0644) != 0 || !util::write_all(fd.get(), text) || ::fsync(fd.get()) != 0)
        return false;
    fd.reset();
    renamed = ::rename(temp.c_str(), path.c_str()) == 0;
    return renamed;
}

namespace
{

// Cuts a last line without its line feed (a run that died or met a full disk
// mid-write) back off the file; the caller holds the folder lock. Returns the
// file's size afterwards, or -1.
off_t cut_torn_line(int fd)
{
    struct stat st {
    };
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return -1;
    off_t end = st.st_size;
    char buffer[4096];
    while (end > 0) {
        const off_t from = std::max<off_t>(0, end - static_cast<off_t>(sizeof buffer));
        const ssize_t n = ::pread(fd, buffer, static_cast<size_t>(end - from), from);
        if (n != end - from)
            return -1;
        ssize_t i = n - 1;
        while (i >= 0 && buffer[i] != '\n')
            --i;
        if (i >= 0) {
            end = from + i + 1;
            break;
        }
        end = from;
    }
    if (end != st.st_size && ::ftruncate(fd, end) != 0)
        return -1;
    return end;
}

} // namespace

bool repair_history(const std::string& path)
{
    HistoryLock lock(path);
    if (!lock.held())
        return false;
    util::UniqueFd fd(::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
    return fd && cut_torn_line(fd.get()) >= 0;
}

bool append_history_line(const std::string& path, std::string line, size_t keep)
{
    if (line.empty() || line.back() != '\n')
        line += '\n';
    HistoryLock lock(path);
    util::UniqueFd fd(::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!fd)
        return false;
    struct stat st {
    };
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    off_t before = st.st_size;
    if (lock.held()) {
        // A line cut short earlier is dropped: readers never meet a torn line.
        before = cut_torn_line(fd.get());
        if (before < 0)
            return false;
    } else if (st.st_size > 0) {
        // Without the lock another run may be writing: only keep this line apart.
        char last = '\n';
        if (::pread(fd.get(), &last, 1, st.st_size - 1) == 1 && last != '\n')
            line.insert(line.begin(), '\n');
    }
    // One write on a file opened for appending: parallel runs never interleave.
    ssize_t n;
    do {
        n = ::write(fd.get(), line.data(), line.size());
    } while (n < 0 && errno == EINTR);
    if (n != static_cast<ssize_t>(line.size())) {
        const int saved = n >= 0 ? ENOSPC : errno;
        // A part of a line (a full disk) is cut back to what was there before;
        // without the lock another run's line may follow it, so it stays.
        if (n > 0 && lock.held()) {
            [[maybe_unused]] const int cut = ::ftruncate(fd.get(), before);
        }
        errno = saved;
        return false;
    }
    fd.reset();
    // The line is in. A trim that fails (no room for the shortened copy) only
    // leaves the history longer until a later run trims it.
    if (lock.held())
        trim_history(path, keep);
    return true;
}

void write_result_documents(const RunEnd& end)
{
    const std::string main_log = logger_main_log_path();
    const std::string folder = main_log.empty() ? std::string(kLogFolder) : folder_of(main_log);
    const std::string base = logger_package_base_name();
    // A refused start leaves the holder's document alone; its history line is its record.
    const Rendered record = render(end);
    // Nothing here changes the exit code; what was lost is said on standard error.
    auto lost = [](const std::string& what, const std::string& path, int error) {
        std::fprintf(stderr, "%s %s could not be written (%s).\n", what.c_str(), path.c_str(), std::strerror(error));
    };
    if (logger_main_log_lost() && !main_log.empty())
        std::fprintf(stderr, "The main log %s could not be written completely; entries of this run are missing.\n",
                     main_log.c_str());
    if (logger_package_log_lost() && !logger_package_log_path().empty())
        std::fprintf(stderr, "The package log %s could not be written completely; entries of this run are missing.\n",
                     logger_package_log_path().c_str());
    if (end.lock_holder && !base.empty() && !replace_file_atomically(folder + base + ".json", record.document + "\n"))
        lost("The result document", folder + base + ".json", errno);
    if (!append_history_line(folder + kHistoryFile, record.line))
        lost("The run's line of the history", folder + kHistoryFile, errno);
    std::fflush(stderr);
}

} // namespace result_record
