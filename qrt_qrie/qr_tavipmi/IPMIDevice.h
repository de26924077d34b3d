#pragma once
// The one port through which the transport reaches the IPMI driver: open a
// device file, send a request, wait for an answer, receive it. The program
// uses the Linux ioctl implementation; tests install a simulated controller.
#include <sys/time.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

struct IPMIDeviceRequest {
    long msgid = 0;
    uint8_t netfn = 0;
    uint8_t cmd = 0;
    std::span<const uint8_t> data;
};

struct IPMIDeviceReply {
    long msgid = 0;
    uint8_t netfn = 0;
    uint8_t cmd = 0;
    std::span<uint8_t> buffer; // filled from the start; completion code first
    size_t length = 0;         // bytes placed in buffer
};

class IIPMIDevice
{
  public:
    virtual ~IIPMIDevice() = default;
    // 0 when path opened read-write, else the errno of the failure.
    virtual int Open(const std::string& path) = 0;
    // The descriptor (or a stand-in) for the log; -1 when closed.
    virtual int Handle() const = 0;
    // Sends to the system interface (the BMC); 0 or an errno.
    virtual int Send(const IPMIDeviceRequest& request) = 0;
    // 1 readable, 0 timed out, -1 failed (errno set).
    virtual int WaitReadable(const timeval& timeout) = 0;
    // Takes the next answer, truncated to the buffer; 0 or an errno (EMSGSIZE when truncated).
    virtual int Receive(IPMIDeviceReply& reply) = 0;
};

// A fresh, closed device of the kind currently installed.
std::unique_ptr<IIPMIDevice> CreateIPMIDevice();

// The device files tried in order, "/dev/ipmi0", "/dev/ipmi/0", "/dev/ipmidev/0" unless a test changed them.
std::array<std::string, 3> IPMIDevicePaths();

// Pauses the calling thread; every pause of the library goes through here.
void IPMISleepMilliseconds(uint32_t milliseconds);

// Test seams, set before the library is used and left alone while it runs.
// An empty factory, empty paths or an empty sleeper restore the real ones.
void SetIPMIDeviceFactoryForTests(std::function<std::unique_ptr<IIPMIDevice>()> factory);
void SetIPMIDevicePathsForTests(const std::array<std::string, 3>& paths);
void SetIPMISleepForTests(std::function<void(uint32_t)> sleeper);

// Whether the library may touch the host at all (kernel-module commands, device files); true unless a test
// turned it off. Without host access every initialisation fails at once, as on a machine without modules.
bool IPMIHostAccessAllowed();
extern "C" void SetIPMIHostAccessForTests(bool allowed);
