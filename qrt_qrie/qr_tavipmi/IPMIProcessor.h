#pragma once
// One device file and the request/response exchange over it.
#include <cstdint>
#include <memory>
#include <string>

#include "qr_tavipmi/IPMIDevice.h"
#include "qr_tavipmi/IPMIRequestRecord.h"

// The caller's record, prepared for an exchange: the response buffer is
// cleared and the polling fields of attached settings are reset.
class CTAVIPMICommandData
{
  public:
    explicit CTAVIPMICommandData(IPMIRequestRecord& record);
    virtual ~CTAVIPMICommandData() = default;

    IPMIRequestRecord& Record() { return record_; }

  private:
    IPMIRequestRecord& record_;
};

class IIPMICommandProcessor
{
  public:
    virtual ~IIPMICommandProcessor() = default;
    // One request with completion-code retries; 0 when a response was stored, else 320 or 257.
    virtual uint32_t ExecuteCommand(CTAVIPMICommandData& command) = 0;
    // Opens the device; 0 or 320.
    virtual uint32_t Initialize() = 0;
};

class IPMIProcessor final : public IIPMICommandProcessor
{
  public:
    IPMIProcessor();
    ~IPMIProcessor() override;
    uint32_t ExecuteCommand(CTAVIPMICommandData& command) override;
    uint32_t Initialize() override;

    IPMIProcessor(const IPMIProcessor&) = delete;
    IPMIProcessor& operator=(const IPMIProcessor&) = delete;

  private:
    // One send and up to RetryCount receive attempts.
    uint32_t Process(IPMIRequestRecord& record, const IPMISettings& settings);

    std::unique_ptr<IIPMIDevice> device_;
};

class IPMICommandProcessorCreator
{
  public:
    // A processor with its device open, or null when no device file opens.
    static std::unique_ptr<IIPMICommandProcessor> Create();
};

// The diagnostic trace of a record: "\nIPMI Request : " and " 0x.." per request
// byte, five blanks, " IPMI Response : ", " ", " 0x.." per response byte, "\n".
std::string FormatIPMITrace(const IPMIRequestRecord& record);

// Writes FormatIPMITrace as one INFO line.
void LogIPMIResponse(const IPMIRequestRecord& record);
