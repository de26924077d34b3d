#pragma once
// One calling thread's controller session: its retry settings and its
// command processor (and with it the thread's own device file).
#include <cstdint>
#include <memory>

#include "qr_tavipmi/IPMIProcessor.h"
#include "qr_tavipmi/IPMIRequestRecord.h"

class TAVIPMISessionHandler;

class TAVIPMISession
{
  public:
    explicit TAVIPMISession(TAVIPMISessionHandler& handler);
    virtual ~TAVIPMISession();

    TAVIPMISession(const TAVIPMISession&) = delete;
    TAVIPMISession& operator=(const TAVIPMISession&) = delete;

    // Opens the device and settles the settings (file, else the given ones, else the defaults);
    // false when no device opens. Does nothing once initialised.
    bool Initialize(const IPMISettings* settings);
    // Runs one request, initialising first if needed; 320 with completion code 0x01 without a device.
    uint32_t ProcessCommand(CTAVIPMICommandData& command);
    // Drops the processor, closing the device file.
    void Release();

    bool IsInitialized() const { return initialized_; }
    const IPMISettings& Settings() const { return settings_; }

  private:
    TAVIPMISessionHandler& handler_;
    std::unique_ptr<IIPMICommandProcessor> processor_;
    IPMISettings settings_;
    bool initialized_ = false;
    bool settingsFromFile_ = false;
};
