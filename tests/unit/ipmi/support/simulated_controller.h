#pragma once
// A scriptable management controller behind the IPMI device port, the kernel
// module stubs (lsmod, modprobe, rmmod first on PATH) and a recording sleeper.
// The test main installs all three before any test runs.
#include <sys/time.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "qr_tavipmi/IPMIDevice.h"
#include "temp_dir.h"

namespace ipmisim
{

using Bytes = std::vector<uint8_t>;

// What the controller does for one receive attempt of an exchange.
struct Event {
    enum Kind { Answer, Silence, WaitFailure, ReceiveError } kind = Answer;
    Bytes data;           // Answer, ReceiveError: the answer from the completion code on
    long msgidOffset = 0; // Answer: non-zero makes it a stray answer to another request
    int error = 0;        // ReceiveError: the errno of the receive
};

// The requests of the controller functions (network function, command, data).
namespace requests
{
inline const Bytes kLockdown = {0x30, 0xD0, 0x01, 0x29, 0x08, 0x00, 0x00, 0x00};
inline const Bytes kPMStatus = {0x30, 0xA9, 0x12, 0x00, 0x00, 0x00};
inline const Bytes kDefaultProductName = {0x30, 0xA9, 0x13, 0x00, 0x00, 0x00};
inline const Bytes kProductName = {0x30, 0xA9, 0x14, 0x00, 0x00, 0x00};
inline const Bytes kSystemId = {0x06, 0x59, 0x00, 0xC9, 0x00, 0x00};
inline const Bytes kGeneration = {0x30, 0xBD};
inline const Bytes kColdReset = {0x06, 0x02};
inline const Bytes kBeginSecureUpdate = {0x30, 0xA2, 0x21, 0xFA, 0x00, 0x07, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
} // namespace requests

// An answer whose response byte n (n >= 3) is bytes[n]; byte 2 is the completion code.
Bytes response(uint8_t completionCode, std::map<int, uint8_t> bytes = {});
Event answer(Bytes fromCompletionCode);
Event answer_code(uint8_t completionCode);
Event stray(Bytes fromCompletionCode);
Event silence();
Event wait_failure();
Event receive_error(int error, Bytes fromCompletionCode = {0x00});

struct SentRequest {
    Bytes bytes; // network function, command, data
    long msgid = 0;
    std::chrono::steady_clock::time_point when;
};

class SimulatedController
{
  public:
    static SimulatedController& Get();

    // One device file at "/dev/ipmi0", no scripts, nothing recorded, unscripted requests answered 0xC1.
    void Reset();
    // The device files that open; every other path fails with openError.
    void SetPresentPaths(std::set<std::string> paths, int openError = 2 /* ENOENT */);
    // Each send of request uses the next exchange of events; the last one repeats.
    void Script(const Bytes& request, std::vector<std::vector<Event>> exchanges);
    // Shorthand: every send of request is answered at once.
    void Reply(const Bytes& request, Bytes fromCompletionCode);
    // Sends of request fail with error.
    void FailSend(const Bytes& request, int error);

    std::vector<SentRequest> Sent() const;
    std::vector<Bytes> SentBytes() const;
    size_t SendCount(const Bytes& request) const;
    // "open <path> ok" or "open <path> errno <n>", in order.
    std::vector<std::string> Opens() const;
    std::vector<timeval> WaitTimeouts() const;
    // Device files currently open.
    int OpenDevices() const;

    // Used by the simulated devices.
    int Open(const std::string& path);
    void Close();
    int Send(const Bytes& request, long msgid, std::vector<Event>& pending);
    void RecordWait(const timeval& timeout);

  private:
    mutable std::mutex mutex_;
    std::set<std::string> present_;
    int openError_ = 2;
    std::map<Bytes, std::vector<std::vector<Event>>> scripts_;
    std::map<Bytes, size_t> used_;
    std::map<Bytes, int> sendErrors_;
    std::vector<SentRequest> sent_;
    std::vector<std::string> opens_;
    std::vector<timeval> waits_;
    int openDevices_ = 0;
};

// The kernel-module stubs and the timeline they share with the sleeper.
class HostStubs
{
  public:
    static HostStubs& Get();

    // Sets up the stub folder and PATH; false when the stubs would not be the ones found.
    bool Install();
    // Removes the stub folder (at the end of the process).
    void Uninstall();
    const std::string& Folder() const { return folder_; }

    // Modules that lsmod lists; modules whose modprobe fails.
    void SetLoadedModules(const std::vector<std::string>& modules);
    void SetFailingLoads(const std::vector<std::string>& modules);
    // Lines such as "lsmod", "modprobe ipmi_si", "rmmod ipmi_si", "sleep 3000", in order.
    std::vector<std::string> Calls() const;
    // Calls without the "sleep ..." lines, or only those.
    std::vector<std::string> ModuleCalls() const;
    std::vector<std::string> Sleeps() const;
    void ClearCalls();
    // When set, the library's pauses really pass as well as being recorded.
    void SetRealSleep(bool real) { realSleep_ = real; }

    void Sleep(uint32_t milliseconds);

  private:
    std::unique_ptr<testsupport::TempDir> dir_;
    std::string folder_;
    bool realSleep_ = false;
};

// A closed device file of the simulated controller.
std::unique_ptr<IIPMIDevice> MakeSimulatedDevice();

// Everything back to the start state: the controller reset, all modules loaded, no recorded calls, fake sleeps.
void reset_all();

} // namespace ipmisim
