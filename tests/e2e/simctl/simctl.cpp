// A management controller for end-to-end runs of the real package, preloaded
// (LD_PRELOAD) into a dynamically linked framework. It takes over open, ioctl
// and close of the IPMI device files and answers through the unit tests'
// scriptable controller; every other file goes to the C library untouched.
//
// Environment:
//   QR_SIMCTL      settings file (below); without it the preload does nothing
//   QR_SIMCTL_LOG  file that receives "open <path> ok|errno <n>" and
//                  "request <hex bytes>" lines, one per event, in order
//
// Settings, one per line ("#" starts a comment):
//   absent=1                 no device file opens (as on a machine without a controller)
//   device=<path>            the one device file that opens (default /dev/ipmi0)
//   lockdown=0|1             lockdown state
//   pm_status=<n>            identity-module status (0 none, 1 de-brand, 2, 3 re-brand, 4)
//   generation=<n>           server generation code (0x60 to 0x62 are "17G")
//   product_name=<text>      answers of the two product-name requests
//   default_product_name=<text>
//   system_id=<hex>          default system identifier, four hexadecimal digits
//   reply <request hex> = <answer hex from the completion code on>
// Unset values answer as an unlocked pre-17G controller without identity
// module that accepts the cold reset; other requests get 0xC1.
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/ipmi.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "simulated_controller.h"

namespace
{

using ipmisim::Bytes;
using ipmisim::Event;
using ipmisim::SimulatedController;

template <typename F> F next_symbol(const char* name)
{
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

constexpr const char* kDevicePaths[] = {"/dev/ipmi0", "/dev/ipmi/0", "/dev/ipmidev/0"};

// One open device file: the request in flight and what the controller does next.
struct Device {
    uint8_t netfn = 0;
    uint8_t cmd = 0;
    long msgid = 0;
    std::deque<Event> pending;
};

struct State {
    std::mutex mutex;
    bool active = false;
    std::string settingsPath;
    std::string logPath;
    std::once_flag configured;
    std::map<int, Device> devices;
};

State& state()
{
    static State* s = new State; // used until the process ends, also from exit handlers
    return *s;
}

void record(const std::string& line)
{
    const std::string& path = state().logPath;
    if (path.empty())
        return;
    static auto realOpen = next_symbol<int (*)(const char*, int, ...)>("open");
    int fd = realOpen(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    std::string text = line + "\n";
    (void)!::write(fd, text.data(), text.size());
    // Not through this library's close: the caller may hold the device table's lock.
    static auto realClose = next_symbol<int (*)(int)>("close");
    realClose(fd);
}

std::string hex(const Bytes& bytes)
{
    std::string out;
    char buf[4];
    for (uint8_t b : bytes) {
        std::snprintf(buf, sizeof buf, "%02X", b);
        out += out.empty() ? "" : " ";
        out += buf;
    }
    return out;
}

Bytes parse_hex(const std::string& text)
{
    std::istringstream in(text);
    Bytes out;
    for (std::string word; in >> word;)
        out.push_back(static_cast<uint8_t>(std::stoul(word, nullptr, 16)));
    return out;
}

// An answer carrying text from response byte 5 on, NUL-terminated.
Bytes text_answer(const std::string& text)
{
    Bytes out = ipmisim::response(0x00, {{3, 0}, {4, 0}});
    out.insert(out.end(), text.begin(), text.end());
    out.push_back(0);
    return out;
}

using namespace ipmisim::requests;

uint8_t number(const std::string& value)
{
    return static_cast<uint8_t>(std::stoul(value, nullptr, 0));
}

void configure(const std::string& path)
{
    SimulatedController& c = SimulatedController::Get();
    c.Reset();
    c.Reply(kLockdown, ipmisim::response(0x00, {{10, 0}}));
    c.Reply(kPMStatus, ipmisim::response(0x00, {{5, 0}}));
    c.Reply(kGeneration, ipmisim::response(0x00, {{8, 0x50}}));
    c.Reply(kColdReset, ipmisim::response(0x00));

    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        try {
            if (line.rfind("reply ", 0) == 0) {
                size_t eq = line.find('=');
                if (eq != std::string::npos)
                    c.Reply(parse_hex(line.substr(6, eq - 6)), parse_hex(line.substr(eq + 1)));
                continue;
            }
            size_t eq = line.find('=');
            if (eq == std::string::npos)
                continue;
            std::string key = line.substr(0, eq), value = line.substr(eq + 1);
            if (key == "absent" && value == "1")
                c.SetPresentPaths({});
            else if (key == "device")
                c.SetPresentPaths({value});
            else if (key == "lockdown")
                c.Reply(kLockdown, ipmisim::response(0x00, {{10, number(value)}}));
            else if (key == "pm_status")
                c.Reply(kPMStatus, ipmisim::response(0x00, {{5, number(value)}}));
            else if (key == "generation")
                c.Reply(kGeneration, ipmisim::response(0x00, {{8, number(value)}}));
            else if (key == "product_name")
                c.Reply(kProductName, text_answer(value));
            else if (key == "default_product_name")
                c.Reply(kDefaultProductName, text_answer(value));
            else if (key == "system_id") {
                unsigned long id = std::stoul(value, nullptr, 16);
                c.Reply(kSystemId, ipmisim::response(0x00, {{4, static_cast<uint8_t>(id & 0xFF)},
                                                            {5, static_cast<uint8_t>(id >> 8)}}));
            }
        } catch (const std::exception&) {
            record("bad setting: " + line);
        }
    }
}

// Runs before this library's own static objects exist: it only takes note of the environment; the
// controller is set up at the first device open.
__attribute__((constructor)) void start()
{
    const char* settings = std::getenv("QR_SIMCTL");
    if (!settings || !*settings)
        return;
    const char* log = std::getenv("QR_SIMCTL_LOG");
    state().settingsPath = settings;
    state().logPath = log ? log : "";
    state().active = true;
}

bool is_device_path(const char* path)
{
    if (!path || !state().active)
        return false;
    for (const char* p : kDevicePaths) {
        if (std::strcmp(p, path) == 0)
            return true;
    }
    return false;
}

// Opens a stand-in descriptor for a device file: an eventfd that is readable while an answer waits, so that
// the transport's select() works unchanged.
int open_device(const char* path, int flags)
{
    std::call_once(state().configured, [] {
        configure(state().settingsPath);
        // Only the process that talks to the controller keeps the preload: the plugin and the stub programs
        // the package starts later run without it.
        ::unsetenv("LD_PRELOAD");
    });
    int err = SimulatedController::Get().Open(path);
    record("open " + std::string(path) + (err == 0 ? " ok" : " errno " + std::to_string(err)));
    if (err != 0) {
        errno = err;
        return -1;
    }
    int fd = ::eventfd(0, EFD_NONBLOCK | ((flags & O_CLOEXEC) ? EFD_CLOEXEC : 0));
    if (fd < 0)
        return -1;
    std::lock_guard lock(state().mutex);
    state().devices[fd] = Device{};
    return fd;
}

void mark_readable(int fd, bool readable)
{
    uint64_t value = 1;
    if (readable)
        (void)!::write(fd, &value, sizeof value);
    else
        (void)!::read(fd, &value, sizeof value);
}

// The controller's part of one request: record it and take its events.
int device_send(int fd, Device& d, const ipmi_req& req)
{
    Bytes bytes(2 + static_cast<size_t>(req.msg.data_len));
    bytes[0] = req.msg.netfn;
    bytes[1] = req.msg.cmd;
    if (req.msg.data_len > 0)
        std::memcpy(bytes.data() + 2, req.msg.data, req.msg.data_len);
    record("request " + hex(bytes));
    std::vector<Event> events;
    int err = SimulatedController::Get().Send(bytes, req.msgid, events);
    if (err != 0)
        return err;
    d.netfn = req.msg.netfn;
    d.cmd = req.msg.cmd;
    d.msgid = req.msgid;
    d.pending.assign(events.begin(), events.end());
    // A silent controller or a failing wait would hold the run up for the full receive timeout: end-to-end
    // runs script only answers.
    while (!d.pending.empty() && d.pending.front().kind != Event::Answer &&
           d.pending.front().kind != Event::ReceiveError)
        d.pending.pop_front();
    mark_readable(fd, !d.pending.empty());
    return 0;
}

int device_receive(int fd, Device& d, ipmi_recv& recv)
{
    if (d.pending.empty())
        return EAGAIN;
    Event event = d.pending.front();
    d.pending.pop_front();
    if (d.pending.empty())
        mark_readable(fd, false);
    recv.recv_type = IPMI_RESPONSE_RECV_TYPE;
    if (recv.addr && recv.addr_len >= sizeof(ipmi_system_interface_addr)) {
        ipmi_system_interface_addr addr{};
        addr.addr_type = IPMI_SYSTEM_INTERFACE_ADDR_TYPE;
        addr.channel = IPMI_BMC_CHANNEL;
        std::memcpy(recv.addr, &addr, sizeof addr);
        recv.addr_len = sizeof addr;
    }
    recv.msgid = d.msgid + event.msgidOffset;
    recv.msg.netfn = static_cast<unsigned char>(d.netfn | 0x01);
    recv.msg.cmd = d.cmd;
    size_t room = recv.msg.data_len;
    size_t n = std::min(room, event.data.size());
    if (n > 0)
        std::memcpy(recv.msg.data, event.data.data(), n);
    recv.msg.data_len = static_cast<unsigned short>(n);
    if (event.kind == Event::ReceiveError)
        return event.error;
    return event.data.size() > room ? EMSGSIZE : 0;
}

bool is_device_fd(int fd)
{
    if (!state().active)
        return false;
    std::lock_guard lock(state().mutex);
    return state().devices.count(fd) != 0;
}

} // namespace

// The mode argument of the open calls exists only when a file may be created.
#define QR_SIMCTL_MODE_ARGUMENT(flags, mode)                                                                           \
    mode_t mode = 0;                                                                                                   \
    if ((flags) & (O_CREAT | O_TMPFILE)) {                                                                             \
        va_list args;                                                                                                  \
        va_start(args, flags);                                                                                         \
        mode = static_cast<mode_t>(va_arg(args, int));                                                                 \
        va_end(args);                                                                                                  \
    }

extern "C" {

using OpenFn = int (*)(const char*, int, ...);
using OpenAtFn = int (*)(int, const char*, int, ...);

int open(const char* path, int flags, ...)
{
    QR_SIMCTL_MODE_ARGUMENT(flags, mode);
    static auto real = next_symbol<OpenFn>("open");
    return is_device_path(path) ? open_device(path, flags) : real(path, flags, mode);
}

int open64(const char* path, int flags, ...)
{
    QR_SIMCTL_MODE_ARGUMENT(flags, mode);
    static auto real = next_symbol<OpenFn>("open64");
    return is_device_path(path) ? open_device(path, flags) : real(path, flags, mode);
}

int openat(int dirfd, const char* path, int flags, ...)
{
    QR_SIMCTL_MODE_ARGUMENT(flags, mode);
    static auto real = next_symbol<OpenAtFn>("openat");
    return is_device_path(path) ? open_device(path, flags) : real(dirfd, path, flags, mode);
}

int openat64(int dirfd, const char* path, int flags, ...)
{
    QR_SIMCTL_MODE_ARGUMENT(flags, mode);
    static auto real = next_symbol<OpenAtFn>("openat64");
    return is_device_path(path) ? open_device(path, flags) : real(dirfd, path, flags, mode);
}

int close(int fd)
{
    if (is_device_fd(fd)) {
        std::lock_guard lock(state().mutex);
        state().devices.erase(fd);
        SimulatedController::Get().Close();
    }
    static auto real = next_symbol<int (*)(int)>("close");
    return real(fd);
}

int ioctl(int fd, unsigned long request, ...)
{
    va_list args;
    va_start(args, request);
    void* arg = va_arg(args, void*);
    va_end(args);
    if (is_device_fd(fd)) {
        std::lock_guard lock(state().mutex);
        Device& d = state().devices[fd];
        int err = ENOTTY;
        if (request == IPMICTL_SEND_COMMAND)
            err = device_send(fd, d, *static_cast<ipmi_req*>(arg));
        else if (request == IPMICTL_RECEIVE_MSG_TRUNC || request == IPMICTL_RECEIVE_MSG)
            err = device_receive(fd, d, *static_cast<ipmi_recv*>(arg));
        if (err == 0)
            return 0;
        errno = err;
        return -1;
    }
    static auto real = next_symbol<int (*)(int, unsigned long, ...)>("ioctl");
    return real(fd, request, arg);
}

} // extern "C"
