#include "instance_lock.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "logger.h"
#include "util/file_io.h"
#include "util/unique_fd.h"

namespace
{

std::string g_lock_path = kLockFilePath;
std::string g_socket_name = "Global\\QR_KIT_43654888-901F-4DA1-BAF0-5F3CA4EAB806";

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

// Only the holder of the socket name writes the lock file, so a refused start
// never changes it. False with *failure set when the file cannot be written.
bool write_lock_file(std::string* failure)
{
    util::UniqueFd fd(::open(g_lock_path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666));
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
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
        ::close(fd);
        return false;
    }
    // Deliberately left open: the kernel releases the name when the process ends.
    return true;
}

} // namespace

bool acquire_instance_lock(std::string* failure)
{
    if (failure)
        failure->clear();
    struct stat st {
    };
    if (::lstat(g_lock_path.c_str(), &st) == 0) {
        write_log("Info : " + error_text(EEXIST), LogTarget::Debug);
        auto text = util::read_file(g_lock_path);
        if (!text) {
            write_log("Error issue with open lock file : " + error_text(errno), LogTarget::Debug);
            return true;
        }
        long pid = parse_pid(*text);
        if (pid > 0 && ::stat(("/proc/" + std::to_string(pid)).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            write_log("KIT is already running and its PID is [" + std::to_string(pid) + "]", LogTarget::Debug);
            return true;
        }
    }
    // The kernel lets exactly one process bind the name: that one holds the lock.
    if (!bind_instance_socket())
        return true;
    if (!write_lock_file(failure)) {
        // A lock file of our own that could not be completed is not left behind.
        ::unlink(g_lock_path.c_str());
        return true;
    }
    g_wrote_lock_file = true;
    return false;
}

void release_instance_lock()
{
    if (g_wrote_lock_file && ::unlink(g_lock_path.c_str()) != 0)
        write_log("Failed to delete lock file with error : " + error_text(errno), LogTarget::Debug);
    g_wrote_lock_file = false;
    write_log("release_resource completed", LogTarget::Debug);
}

void instance_lock_set_for_tests(const std::string& lock_path, const std::string& socket_name)
{
    g_lock_path = lock_path;
    g_socket_name = socket_name;
}
