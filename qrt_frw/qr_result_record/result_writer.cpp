#include "result_writer.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "logger.h"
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

// Holds an exclusive lock on a folder: every writer of the history takes it,
// so a trim (which replaces the file) never races with an append.
class FolderLock
{
  public:
    explicit FolderLock(const std::string& folder) : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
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
    ~FolderLock()
    {
        if (held_)
            ::flock(fd_.get(), LOCK_UN);
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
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

bool append_history_line(const std::string& path, std::string line, size_t keep)
{
    if (line.empty() || line.back() != '\n')
        line += '\n';
    FolderLock lock(folder_of(path));
    util::UniqueFd fd(::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!fd)
        return false;
    struct stat st {
    };
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    // A line cut short by a crash must not swallow this one.
    char last = '\n';
    if (lock.held() && st.st_size > 0 && ::pread(fd.get(), &last, 1, st.st_size - 1) == 1 && last != '\n')
        line.insert(line.begin(), '\n');
    // One write on a file opened for appending: parallel runs never interleave.
    ssize_t n;
    do {
        n = ::write(fd.get(), line.data(), line.size());
    } while (n < 0 && errno == EINTR);
    if (n != static_cast<ssize_t>(line.size()))
        return false;
    fd.reset();
    return lock.held() ? trim_history(path, keep) : true;
}

void write_result_documents(const RunEnd& end)
{
    const std::string main_log = logger_main_log_path();
    const std::string folder = main_log.empty() ? std::string(kLogFolder) : folder_of(main_log);
    const std::string base = logger_package_base_name();
    // A refused start leaves the holder's document alone; its history line is its record.
    const Rendered record = render(end);
    if (end.lock_holder && !base.empty())
        replace_file_atomically(folder + base + ".json", record.document + "\n");
    append_history_line(folder + kHistoryFile, record.line);
}

} // namespace result_record
