#include "qr_selfextractable/model/singleinstance/instance_lock.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <set>
#include <string>

#include "qr_logger/logger.h"
#include "qr_selfextractable/model/extract/working_folder.h"
#include "util/child_process.h"
#include "util/file_io.h"
#include "util/printable.h"
#include "util/unique_fd.h"

namespace
{

// The names of the last acquire_instance_lock.
std::string g_lock_path = kLockFilePath;
std::string g_run_lock_path;
std::string g_socket_name = kInstanceSocketName;

// Held for the rest of the process once the lock is ours; plugin starts inherit it.
util::UniqueFd g_run_lock;

std::string error_text(int err)
{
    return std::strerror(err);
}

// Decimal digits only (after optional surrounding whitespace); anything else is 0.
long parse_pid(const std::string& text)
{
    size_t b = text.find_first_not_of(" \t\r\n");
    size_t e = text.find_last_not_of(" \t\r\n");
    if (b == std::string::npos)
        return 0;
    long pid = 0;
    for (size_t i = b; i <= e; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return 0;
        pid = pid * 10 + (text[i] - '0');
        if (pid > 4194304) // above the kernel's pid_max limit
            return 0;
    }
    return pid;
}

// Only the holder of the lock writes the pid file, so a refused start never
// changes it. False with *failure set when the file cannot be written.
bool write_lock_file(std::string* failure)
{
    util::UniqueFd fd(::open(g_lock_path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0666));
    if (!fd) {
        const std::string reason = error_text(errno);
        write_log("failed to open a file in write mode : " + reason, LogTarget::Debug);
        if (failure)
            *failure = "cannot create the lock file " + g_lock_path + ": " + reason;
        return false;
    }
    write_log("open file .lock is success", LogTarget::Debug);
    std::string pid = std::to_string(::getpid());
    // Truncate so that no digits of a longer stale id remain behind ours.
    if (::ftruncate(fd.get(), 0) != 0 || !util::write_all(fd.get(), pid)) {
        const std::string reason = error_text(errno);
        write_log("Error : " + reason, LogTarget::Debug);
        if (failure)
            *failure = "cannot write the lock file " + g_lock_path + ": " + reason;
        return false;
    }
    write_log(".lock is updated with PID: " + pid, LogTarget::Debug);
    return true;
}

bool g_wrote_lock_file = false;

// Opens the run lock: a regular file of this user that nobody else may open.
util::UniqueFd open_run_lock(std::string* failure)
{
    std::string problem;
    util::UniqueFd fd = util::open_lock_file(g_run_lock_path, &problem);
    if (fd)
        return fd;
    write_log(problem, LogTarget::Debug);
    if (failure)
        *failure = problem;
    return {};
}

std::optional<std::string> read_fd(int fd)
{
    std::string out;
    char buf[4096];
    for (off_t at = 0;;) {
        ssize_t n = ::pread(fd, buf, sizeof buf, at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            return out;
        out.append(buf, static_cast<size_t>(n));
        at += n;
    }
}

// Inodes of the sockets bound to the abstract name, from /proc/net/unix ("@" stands for the leading NUL).
std::set<std::string> socket_inodes(const std::string& name)
{
    std::set<std::string> inodes;
    std::ifstream in("/proc/net/unix");
    std::string line;
    std::getline(in, line); // header
    while (std::getline(in, line)) {
        // Num RefCount Protocol Flags Type St Inode Path
        std::string field[8];
        size_t pos = 0;
        for (int i = 0; i < 8 && pos != std::string::npos; ++i) {
            pos = line.find_first_not_of(' ', pos);
            if (pos == std::string::npos)
                break;
            size_t end = i == 7 ? line.size() : line.find(' ', pos);
            field[i] = line.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
            pos = end;
        }
        if (field[7] == "@" + name)
            inodes.insert(field[6]);
    }
    return inodes;
}

struct SocketHolder {
    pid_t pid = -1;
    uid_t uid = 0;
};

// A process that has the abstract name bound, found through its open descriptors.
std::optional<SocketHolder> find_socket_holder(const std::string& name)
{
    const std::set<std::string> inodes = socket_inodes(name);
    if (inodes.empty())
        return std::nullopt;
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return std::nullopt;
    std::optional<SocketHolder> found;
    while (dirent* p = ::readdir(proc)) {
        if (p->d_name[0] < '1' || p->d_name[0] > '9')
            continue;
        const std::string fd_folder = std::string("/proc/") + p->d_name + "/fd";
        DIR* fds = ::opendir(fd_folder.c_str());
        if (!fds)
            continue;
        while (dirent* f = ::readdir(fds)) {
            char target[64];
            ssize_t n = ::readlinkat(::dirfd(fds), f->d_name, target, sizeof target - 1);
            if (n <= 0)
                continue;
            const std::string link(target, static_cast<size_t>(n));
            if (link.rfind("socket:[", 0) != 0 || !inodes.count(link.substr(8, link.size() - 9)))
                continue;
            struct stat st {
            };
            if (::stat(("/proc/" + std::string(p->d_name)).c_str(), &st) == 0) {
                found = SocketHolder{static_cast<pid_t>(std::stol(p->d_name)), st.st_uid};
                break;
            }
        }
        ::closedir(fds);
        if (found)
            break;
    }
    ::closedir(proc);
    return found;
}

// Binds the instance name; true when this run may go on. A name held by
// another user's unprivileged process is no package of the family: it is
// logged with the holder's credentials and passed over.
bool bind_instance_socket()
{
    sockaddr_un addr{};
    if (g_socket_name.size() + 1 > sizeof addr.sun_path)
        return false;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    addr.sun_family = AF_UNIX;
    addr.sun_path[0] = '\0';
    std::memcpy(addr.sun_path + 1, g_socket_name.data(), g_socket_name.size());
    auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + g_socket_name.size());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0)
        return true; // deliberately left open: the kernel releases the name when the process ends
    const int err = errno;
    ::close(fd);
    if (err != EADDRINUSE)
        return false;
    const std::optional<SocketHolder> holder = find_socket_holder(g_socket_name);
    if (!holder) {
        write_log("The instance name is taken and its holder cannot be found", LogTarget::Debug);
        return false;
    }
    const std::string who = "process " + std::to_string(holder->pid) + " of user " + std::to_string(holder->uid);
    if (holder->uid == 0 || holder->uid == ::geteuid()) {
        write_log("The instance name is held by " + who, LogTarget::Debug);
        return false;
    }
    write_log("The instance name is held by " + who + ", which is no update package; the run goes on",
              LogTarget::MainDebug);
    return true;
}

// The working folder a run recorded and never forgot: that run died. Its
// processes have all ended (they held the lock we now hold), so it goes.
void remove_dead_runs_working_folder(int lock_fd)
{
    const std::optional<std::string> recorded = read_fd(lock_fd);
    if (!recorded || recorded->empty())
        return;
    const std::string& folder = *recorded;
    struct stat st {
    };
    // Only a folder the runs make (ours, writable by nobody else) is removed:
    // one a user put at the recorded path after a reboot emptied the base is left alone.
    if (folder.front() == '/' && ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
        (st.st_uid != ::geteuid() || (st.st_mode & 022) != 0)) {
        write_log("The working folder " + util::printable_name(folder) +
                      " recorded by an earlier run is not the runs' own; it is left alone",
                  LogTarget::MainDebug);
    } else if (folder.front() == '/' && ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        write_log("Removing the working folder " + util::printable_name(folder) +
                      " of an earlier run that ended without cleaning up",
                  LogTarget::MainDebug);
        delete_tmp_folder(folder);
    }
    if (::ftruncate(lock_fd, 0) != 0)
        write_log("Cannot clear the lock file " + g_run_lock_path + ": " + error_text(errno), LogTarget::Debug);
}

} // namespace

bool acquire_instance_lock(const InstanceLockNames& names, std::string* failure)
{
    if (g_run_lock_path.empty() || names.lock_path != g_lock_path || names.socket_name != g_socket_name) {
        g_lock_path = names.lock_path;
        g_run_lock_path = g_lock_path.substr(0, g_lock_path.find_last_of('/') + 1) + ".run.lock";
        g_socket_name = names.socket_name;
        util::set_run_lock_fd(-1);
        g_run_lock.reset();
        g_wrote_lock_file = false;
    }
    if (failure)
        failure->clear();
    util::UniqueFd run_lock;
    // A run that ended puts a new file in the lock's place (renew_run_lock):
    // a lock taken on the file it left is no lock, so look again.
    for (int attempt = 0; !run_lock; ++attempt) {
        run_lock = open_run_lock(failure);
        if (!run_lock)
            return true;
        if (::flock(run_lock.get(), LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK) {
                const std::string problem = "cannot lock " + g_run_lock_path + ": " + error_text(errno);
                write_log(problem, LogTarget::Debug);
                if (failure)
                    *failure = problem;
                return true;
            }
            const std::string pid = std::to_string(parse_pid(util::read_file(g_lock_path).value_or("")));
            write_log("KIT is already running and its PID is [" + pid + "]", LogTarget::Debug);
            return true;
        }
        struct stat held {
        }, named{};
        if (::fstat(run_lock.get(), &held) != 0 || ::lstat(g_run_lock_path.c_str(), &named) != 0 ||
            held.st_dev != named.st_dev || held.st_ino != named.st_ino) {
            run_lock.reset();
            if (attempt == 10) {
                write_log("The lock file " + g_run_lock_path + " keeps being replaced", LogTarget::Debug);
                return true;
            }
        }
    }
    // Older packages of the family only bind the name.
    if (!bind_instance_socket())
        return true;
    if (!write_lock_file(failure)) {
        // A lock file of our own that could not be completed is not left behind.
        ::unlink(g_lock_path.c_str());
        return true;
    }
    g_wrote_lock_file = true;
    remove_dead_runs_working_folder(run_lock.get());
    g_run_lock = std::move(run_lock);
    util::set_run_lock_fd(g_run_lock.get());
    return false;
}

// The run's lock is also held by whatever the plugin left running with it (a
// helper started in the background inherits it): the file is given a
// successor, still under the lock, so that such a leftover blocks no later
// run. A run that is killed never gets here: its plugin, still flashing,
// keeps the lock it holds. What the file records (a working folder that
// stayed) goes over to the successor.
void renew_run_lock()
{
    if (!g_run_lock)
        return;
    const std::optional<std::string> recorded = read_fd(g_run_lock.get());
    if (!recorded) {
        write_log("Cannot read the lock file " + g_run_lock_path + ": " + error_text(errno), LogTarget::Debug);
        return;
    }
    std::string temp = g_run_lock_path + ".XXXXXX";
    util::UniqueFd successor(::mkostemp(temp.data(), O_CLOEXEC));
    const bool written = successor && util::write_all(successor.get(), *recorded);
    if (!written || ::rename(temp.c_str(), g_run_lock_path.c_str()) != 0) {
        // The record stays where it is; only a leftover holder can block the next start then.
        write_log("Cannot renew the lock file " + g_run_lock_path + ": " + error_text(errno), LogTarget::Debug);
        if (successor)
            ::unlink(temp.c_str());
    }
}

void release_instance_lock()
{
    if (g_wrote_lock_file && ::unlink(g_lock_path.c_str()) != 0)
        write_log("Failed to delete lock file with error : " + error_text(errno), LogTarget::Debug);
    g_wrote_lock_file = false;
    write_log("release_resource completed", LogTarget::Debug);
}

int instance_lock_descriptor()
{
    return g_run_lock.get();
}

void record_run_working_folder(const std::string& folder)
{
    if (!g_run_lock || folder.empty())
        return;
    if (::ftruncate(g_run_lock.get(), 0) != 0 ||
        ::pwrite(g_run_lock.get(), folder.data(), folder.size(), 0) != static_cast<ssize_t>(folder.size()))
        write_log("Cannot record the working folder in " + g_run_lock_path + ": " + error_text(errno),
                  LogTarget::Debug);
}

void forget_run_working_folder()
{
    if (g_run_lock && ::ftruncate(g_run_lock.get(), 0) != 0)
        write_log("Cannot clear the lock file " + g_run_lock_path + ": " + error_text(errno), LogTarget::Debug);
}
