#pragma once
// Makes sure the IPMI kernel modules are present for the time of one library
// initialisation, loading the missing ones and unloading them again. Module
// commands go through the platform library's shell-command runner.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "qr_QRBaseUtils/OperatingSystemVersion.h"

class ITAVIPMIDriverManager
{
  public:
    // 0 when the modules are present (or were loaded, or need no check); non-zero otherwise.
    virtual uint32_t IsIPMIDriverAvailable() = 0;
    // Unloads what this manager loaded; always 0.
    virtual uint32_t ReleaseIPMIDriver() = 0;
    virtual ~ITAVIPMIDriverManager() = default;
};

class DriverManager final : public ITAVIPMIDriverManager
{
  public:
    DriverManager();
    uint32_t IsIPMIDriverAvailable() override;
    uint32_t ReleaseIPMIDriver() override;
    ~DriverManager() override;

    DriverManager(const DriverManager&) = delete;
    DriverManager& operator=(const DriverManager&) = delete;

  private:
    enum Module { MsgHandler, DevIntf, SystemInterface, ModuleCount };
    static const char* ModuleName(Module module);

    int IsDriverAvailable(const std::string& module);
    int LoadDriver(const std::string& module);
    int ReleaseDriver(const std::string& module);
    uint32_t LoadIPMIDriver();
    uint32_t OSType();

    bool alreadyLoaded_[ModuleCount] = {};
    bool driversAvailable_ = false;
    bool loadAttempted_ = false;
    std::unique_ptr<TAVOperatingSystemVersion> os_;
};

// Test seam: how the managers classify the operating system (empty: the real classification).
void SetIPMIOperatingSystemForTests(std::function<std::unique_ptr<TAVOperatingSystemVersion>()> factory);
