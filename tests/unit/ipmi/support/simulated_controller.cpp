/*
 * Implements the scriptable controller and the host stubs declared in the header. A
 * SimulatedDevice turns each request into network function, command and data bytes and passes them
 * to the shared SimulatedController. The controller logs the send and copies the matching scripted
 * exchange into the device's pending queue, and WaitReadable and Receive then use up those events
 * one at a time. HostStubs writes lsmod, modprobe and rmmod shell scripts into a temporary folder
 * put first on PATH; those scripts and Sleep append to one shared calls file. The controller's
 * state is guarded by its mutex, while HostStubs takes no lock.
 */
#include "simulated_controller.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <sstream>

#include "qr_tavipmi/IPMIDevice.h"

namespace ipmisim
{

// Response byte n is stored at index n - 2 and any gap is zero-filled: response(0x00, {{5, 0x05},
// {6, 0x12}}) gives 00 00 00 05 12.
Bytes response(uint8_t completionCode, std::map<int, uint8_t> bytes)
{
    Bytes out{completionCode};
    for (auto [index, value] : bytes) {
        size_t at = static_cast<size_t>(index) - 2;
        if (out.size() <= at)
            out.resize(at + 1, 0x00);
        out[at] = value;
    }
    return out;
}

Event answer(Bytes fromCompletionCode)
{
    return Event{Event::Answer, std::move(fromCompletionCode), 0, 0};
}
Event answer_code(uint8_t completionCode)
{
    return answer(Bytes{completionCode});
}
Event stray(Bytes fromCompletionCode)
{
    // The 1000 offset gives the reply a message id that differs from the request's.
    return Event{Event::Answer, std::move(fromCompletionCode), 1000, 0};
}
Event silence()
{
    return Event{Event::Silence, {}, 0, 0};
}
Event wait_failure()
{
    return Event{Event::WaitFailure, {}, 0, 0};
}
Event receive_error(int error, Bytes fromCompletionCode)
{
    return Event{Event::ReceiveError, std::move(fromCompletionCode), 0, error};
}

namespace
{

// One device file of the simulated controller; belongs to one thread's processor.
class SimulatedDevice final : public IIPMIDevice
{
  public:
    // Closes only a device whose Open succeeded, which keeps the controller's open count balanced.
    ~SimulatedDevice() override
    {
        if (open_)
            SimulatedController::Get().Close();
    }

    int Open(const std::string& path) override
    {
        int err = SimulatedController::Get().Open(path);
        open_ = err == 0;
        return err;
    }
    // Any non-negative handle while open, and -1 otherwise.
    int Handle() const override { return open_ ? 42 : -1; }

    // Remembers the network function, command and message id so that Receive can build a reply
    // that matches the request.
    int Send(const IPMIDeviceRequest& request) override
    {
        if (!open_)
            return EBADF;
        Bytes bytes;
        bytes.reserve(2 + request.data.size());
        bytes.push_back(request.netfn);
        bytes.push_back(request.cmd);
        for (uint8_t b : request.data)
            bytes.push_back(b);
        netfn_ = request.netfn;
        cmd_ = request.cmd;
        msgid_ = request.msgid;
        return SimulatedController::Get().Send(bytes, request.msgid, pending_);
    }

    // No event or a Silence event means a timeout (0), and the Silence is used up; a WaitFailure
    // gives -1 with errno EINTR; any other event is left in place for Receive and reports readable
    // (1).
    int WaitReadable(const timeval& timeout) override
    {
        SimulatedController::Get().RecordWait(timeout);
        if (pending_.empty() || pending_.front().kind == Event::Silence) {
            if (!pending_.empty())
                pending_.erase(pending_.begin());
            return 0;
        }
        if (pending_.front().kind == Event::WaitFailure) {
            pending_.erase(pending_.begin());
            errno = EINTR;
            return -1;
        }
        return 1;
    }

    int Receive(IPMIDeviceReply& reply) override
    {
        if (pending_.empty())
            return EAGAIN;
        Event event = pending_.front();
        pending_.erase(pending_.begin());
        // Answers carry the response network function of the request.
        reply.netfn = static_cast<uint8_t>(netfn_ | 0x01);
        reply.cmd = cmd_;
        reply.msgid = msgid_ + event.msgidOffset;
        // An answer longer than the buffer is cut to the buffer size and reported as EMSGSIZE; a
        // ReceiveError still copies its data before returning its error.
        size_t n = std::min(event.data.size(), reply.buffer.size());
        std::copy_n(event.data.begin(), n, reply.buffer.begin());
        reply.length = n;
        if (event.kind == Event::ReceiveError)
            return event.error;
        return event.data.size() > reply.buffer.size() ? EMSGSIZE : 0;
    }

  private:
    bool open_ = false;
    uint8_t netfn_ = 0;
    uint8_t cmd_ = 0;
    long msgid_ = 0;
    std::vector<Event> pending_;
};

} // namespace

std::unique_ptr<IIPMIDevice> MakeSimulatedDevice()
{
    return std::make_unique<SimulatedDevice>();
}

SimulatedController& SimulatedController::Get()
{
    // Allocated once and never deleted, so Get stays usable however late it is called.
    static SimulatedController* controller = new SimulatedController;
    return *controller;
}

// openDevices_ is not touched, so devices that are still open stay counted across a reset.
void SimulatedController::Reset()
{
    std::lock_guard lock(mutex_);
    present_ = {"/dev/ipmi0"};
    openError_ = ENOENT;
    scripts_.clear();
    used_.clear();
    sendErrors_.clear();
    sent_.clear();
    opens_.clear();
    waits_.clear();
}

void SimulatedController::SetPresentPaths(std::set<std::string> paths, int openError)
{
    std::lock_guard lock(mutex_);
    present_ = std::move(paths);
    openError_ = openError;
}

// Replaces any earlier script for the request and restarts it at its first exchange.
void SimulatedController::Script(const Bytes& request, std::vector<std::vector<Event>> exchanges)
{
    std::lock_guard lock(mutex_);
    scripts_[request] = std::move(exchanges);
    used_[request] = 0;
}

void SimulatedController::Reply(const Bytes& request, Bytes fromCompletionCode)
{
    Script(request, {{answer(std::move(fromCompletionCode))}});
}

void SimulatedController::FailSend(const Bytes& request, int error)
{
    std::lock_guard lock(mutex_);
    sendErrors_[request] = error;
}

std::vector<SentRequest> SimulatedController::Sent() const
{
    std::lock_guard lock(mutex_);
    return sent_;
}

std::vector<Bytes> SimulatedController::SentBytes() const
{
    std::lock_guard lock(mutex_);
    std::vector<Bytes> out;
    for (const SentRequest& s : sent_)
        out.push_back(s.bytes);
    return out;
}

size_t SimulatedController::SendCount(const Bytes& request) const
{
    std::lock_guard lock(mutex_);
    return static_cast<size_t>(
        std::count_if(sent_.begin(), sent_.end(), [&](const SentRequest& s) { return s.bytes == request; }));
}

std::vector<std::string> SimulatedController::Opens() const
{
    std::lock_guard lock(mutex_);
    return opens_;
}

std::vector<timeval> SimulatedController::WaitTimeouts() const
{
    std::lock_guard lock(mutex_);
    return waits_;
}

int SimulatedController::OpenDevices() const
{
    std::lock_guard lock(mutex_);
    return openDevices_;
}

int SimulatedController::Open(const std::string& path)
{
    std::lock_guard lock(mutex_);
    if (present_.count(path)) {
        opens_.push_back("open " + path + " ok");
        ++openDevices_;
        return 0;
    }
    opens_.push_back("open " + path + " errno " + std::to_string(openError_));
    return openError_;
}

void SimulatedController::Close()
{
    std::lock_guard lock(mutex_);
    --openDevices_;
}

// Every send is logged, including those that fail; a configured send error wins over any script,
// and an unscripted request, or one with an empty exchange list, is answered 0xC1.
int SimulatedController::Send(const Bytes& request, long msgid, std::vector<Event>& pending)
{
    std::lock_guard lock(mutex_);
    sent_.push_back({request, msgid, std::chrono::steady_clock::now()});
    if (auto it = sendErrors_.find(request); it != sendErrors_.end())
        return it->second;
    // Drops events left over from the device's previous exchange, so that exchange can never
    // answer this request.
    pending.clear();
    auto it = scripts_.find(request);
    if (it == scripts_.end() || it->second.empty()) {
        pending.push_back(answer_code(0xC1)); // invalid command
        return 0;
    }
    size_t& used = used_[request];
    // The index stops at the last exchange: with three exchanges, five sends use exchanges 0, 1,
    // 2, 2, 2.
    pending = it->second[std::min(used, it->second.size() - 1)];
    ++used;
    return 0;
}

void SimulatedController::RecordWait(const timeval& timeout)
{
    std::lock_guard lock(mutex_);
    waits_.push_back(timeout);
}

namespace
{

// True only when the script was written and then made executable.
bool write_script(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::trunc);
    out << text;
    out.close();
    return out && ::chmod(path.c_str(), 0755) == 0;
}

// With the suffix " 16384 0" each line reads like an lsmod entry, such as "ipmi_si 16384 0".
void write_lines(const std::string& path, const std::vector<std::string>& lines, const std::string& suffix)
{
    std::ofstream out(path, std::ios::trunc);
    for (const std::string& line : lines)
        out << line << suffix << "\n";
}

std::vector<std::string> read_lines(const std::string& path)
{
    std::ifstream in(path);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// Resolves name the way system() will.
std::string resolve(const std::string& name)
{
    // Takes the first line that command -v prints, without its newline; gives an empty string when
    // popen fails or the name is not found.
    std::string command = "command -v " + name;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return {};
    char buffer[4096] = {};
    std::string out;
    if (std::fgets(buffer, sizeof buffer, pipe))
        out = buffer;
    ::pclose(pipe);
    if (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

} // namespace

HostStubs& HostStubs::Get()
{
    static HostStubs* stubs = new HostStubs;
    return *stubs;
}

// The lsmod stub prints a header and then the modules file; the modprobe stub exits 1 when its
// first argument is a whole line of the failing file; all three stubs append their call to the
// calls file.
bool HostStubs::Install()
{
    try {
        dir_ = std::make_unique<testsupport::TempDir>();
    } catch (const std::exception&) {
        return false;
    }
    folder_ = dir_->path();
    const std::string calls = folder_ + "/calls";
    bool ok =
        write_script(folder_ + "/lsmod", "#!/bin/sh\necho lsmod >> '" + calls +
                                             "'\necho 'Module                  Size  Used by'\ncat '" + folder_ +
                                             "/modules' 2>/dev/null\nexit 0\n") &&
        write_script(folder_ + "/modprobe", "#!/bin/sh\necho \"modprobe $*\" >> '" + calls + "'\ngrep -qx \"$1\" '" +
                                                folder_ + "/failing' 2>/dev/null && exit 1\nexit 0\n") &&
        write_script(folder_ + "/rmmod", "#!/bin/sh\necho \"rmmod $*\" >> '" + calls + "'\nexit 0\n");
    if (!ok)
        return false;
    const char* path = std::getenv("PATH");
    // The stub folder is put ahead of the existing PATH, or ahead of /usr/bin:/bin when PATH is
    // unset.
    std::string newPath = folder_ + ":" + (path ? path : "/usr/bin:/bin");
    if (::setenv("PATH", newPath.c_str(), 1) != 0)
        return false;
    // Refuse to go on unless the shell finds the stubs and not the real programs.
    for (const char* name : {"lsmod", "modprobe", "rmmod"}) {
        if (resolve(name) != folder_ + "/" + name)
            return false;
    }
    // Starts with all three IPMI modules listed as loaded.
    SetLoadedModules({"ipmi_msghandler", "ipmi_devintf", "ipmi_si"});
    return true;
}

void HostStubs::Uninstall()
{
    dir_.reset();
}

void HostStubs::SetLoadedModules(const std::vector<std::string>& modules)
{
    write_lines(folder_ + "/modules", modules, " 16384 0");
}

void HostStubs::SetFailingLoads(const std::vector<std::string>& modules)
{
    write_lines(folder_ + "/failing", modules, "");
}

std::vector<std::string> HostStubs::Calls() const
{
    return read_lines(folder_ + "/calls");
}

// Sleep lines are recognised only by their "sleep " prefix; Sleeps below keeps the complementary
// set.
std::vector<std::string> HostStubs::ModuleCalls() const
{
    std::vector<std::string> out;
    for (const std::string& line : Calls()) {
        if (line.rfind("sleep ", 0) != 0)
            out.push_back(line);
    }
    return out;
}

std::vector<std::string> HostStubs::Sleeps() const
{
    std::vector<std::string> out;
    for (const std::string& line : Calls()) {
        if (line.rfind("sleep ", 0) == 0)
            out.push_back(line);
    }
    return out;
}

void HostStubs::ClearCalls()
{
    ::truncate((folder_ + "/calls").c_str(), 0);
}

// The pause is always recorded in the calls file, but it only really passes when real sleep is
// enabled.
void HostStubs::Sleep(uint32_t milliseconds)
{
    // O_APPEND keeps lines of concurrent sleepers whole.
    int fd = ::open((folder_ + "/calls").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) {
        std::string line = "sleep " + std::to_string(milliseconds) + "\n";
        (void)!::write(fd, line.data(), line.size());
        ::close(fd);
    }
    if (realSleep_) {
        // Splits milliseconds into seconds and nanoseconds, for example 3000 into {3, 0} and 1500
        // into {1, 500000000}; after an EINTR, nanosleep continues with the time still left.
        timespec left{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
        while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
        }
    }
}

// Install must already have run, because the stub files are written under folder_.
void reset_all()
{
    SimulatedController::Get().Reset();
    HostStubs& stubs = HostStubs::Get();
    stubs.SetLoadedModules({"ipmi_msghandler", "ipmi_devintf", "ipmi_si"});
    stubs.SetFailingLoads({});
    stubs.SetRealSleep(false);
    stubs.ClearCalls();
}

} // namespace ipmisim
