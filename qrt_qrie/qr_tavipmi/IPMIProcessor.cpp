/*
 * Drives one IPMI device file through request/response exchanges. Create builds a processor and
 * opens the first usable device file through Initialize. ExecuteCommand checks the caller's
 * record, then calls Process, which sends once and waits for the answer with the same message id.
 * ExecuteCommand repeats the whole exchange while the completion code is retryable. The answer is
 * written into the record: network function and command in response[0..1], completion code and
 * data from response[2].
 */
#include "qr_tavipmi/IPMIProcessor.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "qr_QRBaseUtils/ShellCommand.h"
#include "qr_tavipmi/TAVIPMILog.h"

namespace
{

// Rounds over all device paths, separated by one-second pauses, before Initialize gives up.
constexpr int kOpenPasses = 5;
// 253 bytes, so the driver data plus the two header bytes fill exactly the 255-byte response
// array.
constexpr size_t kReceiveCapacity = kIPMIBufferSize - 2; // the answer lands at response[2...]
// Written into response[2] when Send fails, so the completion-code byte is non-zero while the
// result is 320.
constexpr uint8_t kCompletionSendFailed = 0x01;
// Written into response[2] when the driver had to truncate the answer.
constexpr uint8_t kCompletionTruncated = 0x10;

// Message identifiers only have to differ within one device file, but every
// thread draws from this counter, so it is atomic.
std::atomic<long> g_messageId{1};

// Returns whatever pointer strerror_r gives, which need not be buffer; the caller logs it at once.
const char* error_text(int err, char (&buffer)[128])
{
    return ::strerror_r(err, buffer, sizeof buffer);
}

// Codes that another attempt cannot change: success, request errors, and
// the answers that say the request itself is wrong.
bool is_final_completion_code(uint8_t code)
{
    // Any code outside this list, for example 0xC0, makes ExecuteCommand pause RetryInterval ms
    // and send the request again.
    switch (code) {
    case 0x00:
    case 0x01:
    case 0x02:
    case 0x03:
    case 0x04:
    case 0x05:
    case 0x06:
    case 0x08:
    case 0x10:
    case 0xC1:
    case 0xC2:
    case 0xC7:
    case 0xC8:
    case 0xC9:
    case 0xCC:
    case 0xCE:
        return true;
    default:
        return false;
    }
}

} // namespace

CTAVIPMICommandData::CTAVIPMICommandData(IPMIRequestRecord& record) : record_(record)
{
    // Clearing the response stops bytes left by an earlier use of the record from being read as an
    // answer. The caller's own settings struct is modified here.
    std::memset(record_.response, 0, sizeof record_.response);
    if (record_.settings) {
        record_.settings->pollingMarker = 0;
        record_.settings->reserved = 0;
    }
}

std::string FormatIPMITrace(const IPMIRequestRecord& record)
{
    static const char hex[] = "0123456789abcdef";
    auto append_bytes = [](std::string& out, const uint8_t* bytes, uint32_t count) {
        // Lengths come from the caller's record and may exceed the arrays, so they are capped at
        // 255.
        if (count > kIPMIBufferSize)
            count = kIPMIBufferSize;
        for (uint32_t i = 0; i < count; ++i) {
            out += " 0x";
            out += hex[bytes[i] >> 4];
            out += hex[bytes[i] & 0xF];
        }
    };
    std::string text = "\nIPMI Request : ";
    append_bytes(text, record.request, record.request_length);
    text += "     ";
    text += " IPMI Response : ";
    text += " ";
    append_bytes(text, record.response, record.response_length);
    text += "\n";
    return text;
}

void LogIPMIResponse(const IPMIRequestRecord& record)
{
    std::string text = FormatIPMITrace(record);
    text.pop_back(); // the format's own line feed ends the entry
    TAVIPMI_LOG(TAV_LOG_INFO, "%s\n", text.c_str());
}

IPMIProcessor::IPMIProcessor() : device_(CreateIPMIDevice())
{
    TAVIPMI_LOG(TAV_LOG_INFO, "Entering IPMIProcessor::IPMIProcessor");
    TAVIPMI_LOG(TAV_LOG_INFO, "Leaving IPMIProcessor::IPMIProcessor");
}

IPMIProcessor::~IPMIProcessor()
{
    TAVIPMI_LOG(TAV_LOG_INFO, "Entering IPMIProcessor::~IPMIProcessor");
    device_.reset();
    TAVIPMI_LOG(TAV_LOG_INFO, "Leaving IPMIProcessor::~IPMIProcessor");
}

uint32_t IPMIProcessor::Initialize()
{
    TAVIPMI_LOG(TAV_LOG_INFO, "Entering IPMIProcessor::Init()\n");
    // Without host access no device file is touched and the processor reports no response.
    if (!IPMIHostAccessAllowed())
        return kIPMINoResponse;
    const auto paths = IPMIDevicePaths();
    bool opened = false;
    // Stops at the first path that opens. If every path fails, five passes take at least five
    // seconds of pauses, and the log counts retries down from 5 to 1.
    for (int pass = 0; pass < kOpenPasses && !opened; ++pass) {
        for (const std::string& path : paths) {
            TAVIPMI_LOG(TAV_LOG_INFO, "Open IPMI device : %s", path.c_str());
            int err = device_->Open(path);
            if (err == 0) {
                opened = true;
                break;
            }
            char buffer[128];
            TAVIPMI_LOG(TAV_LOG_ERROR, "Errno: %d, %s, open failed for device: %s", err, error_text(err, buffer),
                        path.c_str());
        }
        if (!opened) {
            TAVIPMI_LOG(TAV_LOG_ERROR, "Can't Open any IPMI Device, retries left : %d\n", kOpenPasses - pass);
            // The driver may still be creating the device file after a module load.
            IPMISleepMilliseconds(1000);
        }
    }
    if (!opened) {
        // Reported on the platform diagnostics stream as well as in the log.
        std::fputs("Can't open IPMI device\n", PlatformDiagnostics());
        return kIPMINoResponse;
    }
    TAVIPMI_LOG(TAV_LOG_INFO, "File Descriptor Value %d", device_->Handle());
    TAVIPMI_LOG(TAV_LOG_INFO, "Leaving IPMIProcessor::Init()\n");
    return kIPMISuccess;
}

uint32_t IPMIProcessor::Process(IPMIRequestRecord& record, const IPMISettings& settings)
{
    TAVIPMI_LOG(TAV_LOG_INFO, "Entering IPMIProcessor::Process\n");
    // Logs the record as it stands before sending; on a repeat from ExecuteCommand this includes
    // the previous answer.
    LogIPMIResponse(record);

    IPMIDeviceRequest request;
    // Relaxed ordering is enough, because only distinct values matter.
    request.msgid = g_messageId.fetch_add(1, std::memory_order_relaxed);
    request.netfn = record.request[0];
    request.cmd = record.request[1];
    // ExecuteCommand has ensured request_length is between 2 and 255, so the data span is never
    // negative in size.
    request.data = std::span<const uint8_t>(record.request + 2, record.request_length - 2);
    // A failed send is not retried here; it ends the exchange with 320.
    if (device_->Send(request) != 0) {
        record.response[2] = kCompletionSendFailed;
        TAVIPMI_LOG(TAV_LOG_INFO, "Leaving IPMIProcessor::ExecuteCommand()");
        return kIPMINoResponse;
    }

    // Each attempt waits up to 20 s and 60 µs for the file to become readable. A timeout or select
    // failure costs one attempt plus RetryInterval ms, so five silent attempts wait about 100 s.
    for (uint32_t attempt = 1; attempt <= settings.RetryCount; ++attempt) {
        const timeval timeout{20, 60};
        if (device_->WaitReadable(timeout) <= 0) {
            TAVIPMI_LOG(TAV_LOG_ERROR, "IPMI Driver Not available for Receiving IPMI Command response for  %d time\n",
                        static_cast<int>(attempt));
            IPMISleepMilliseconds(settings.RetryInterval);
            continue;
        }
        uint8_t data[kReceiveCapacity] = {};
        IPMIDeviceReply reply;
        reply.buffer = std::span<uint8_t>(data, sizeof data);
        int err = device_->Receive(reply);
        // Only an answer with this request's id is accepted. Its data goes to response[2...], and
        // response_length becomes the driver length plus 2; for example, 9 driver bytes give 11.
        if (err == 0 && reply.msgid == request.msgid) {
            record.response[0] = reply.netfn;
            record.response[1] = reply.cmd;
            std::memcpy(record.response + 2, data, reply.length);
            record.response_length = static_cast<uint32_t>(reply.length) + 2;
            TAVIPMI_LOG(TAV_LOG_INFO, "Leaving IPMIProcessor::ExecuteCommand()");
            return kIPMISuccess;
        }
        if (err == 0) {
            // A late answer to an earlier request on this file.
            TAVIPMI_LOG(TAV_LOG_ERROR, "Mismatch in message id for id number %d", static_cast<int>(request.msgid));
            // Such an answer uses up an attempt but causes no pause.
            continue;
        }
        // A truncated answer ends the exchange with 0x10 as completion code. The header bytes are
        // kept, and response_length keeps the value the caller set.
        if (err == EMSGSIZE) {
            record.response[0] = reply.netfn;
            record.response[1] = reply.cmd;
            record.response[2] = kCompletionTruncated;
            TAVIPMI_LOG(TAV_LOG_ERROR,
                        "Overurn of data and Error in ioctl IPMICTL_RECEIVE_MSG_TRUNC and last error is %d: \n",
                        EMSGSIZE);
            TAVIPMI_LOG(TAV_LOG_INFO, "Leaving IPMIProcessor::ExecuteCommand()");
            return kIPMINoResponse;
        }
        TAVIPMI_LOG(TAV_LOG_ERROR, "Error in ioctl IPMICTL_RECEIVE_MSG_TRUNC and last error is %d:", err);
        // Other receive errors pause, then try again.
        IPMISleepMilliseconds(settings.RetryInterval);
    }
    // Whatever a mismatched answer left behind is not a response.
    std::memset(record.response, 0, sizeof record.response);
    TAVIPMI_LOG(TAV_LOG_INFO, "Leaving IPMIProcessor::ExecuteCommand()");
    return kIPMINoResponse;
}

uint32_t IPMIProcessor::ExecuteCommand(CTAVIPMICommandData& command)
{
    TAVIPMI_LOG(TAV_LOG_INFO, "Entering IPMIProcessor::ExecuteCommand");
    IPMIRequestRecord& record = command.Record();
    // These bounds keep the data span in Process non-negative and inside the request array.
    if (record.request_length < 2 || record.request_length > kIPMIBufferSize) {
        TAVIPMI_LOG(TAV_LOG_ERROR, "Invalid parameter passed");
        return kIPMIInvalidParameter;
    }
    // A copy, so the exchange does not see later changes to the caller's settings. Without
    // settings, the defaults of 5 retries and 50 ms apply.
    const IPMISettings settings = record.settings ? *record.settings : IPMISettings{};
    uint32_t retriesLeft = settings.RetryCount;
    uint8_t code = 0;
    do {
        // A transport failure ends the call at once with Process's result; completion-code retries
        // only follow a stored answer.
        uint32_t result = Process(record, settings);
        if (result != kIPMISuccess)
            return result;
        code = record.response[2];
        // A final code stops the loop, as does code 0. A retryable code pauses and counts down, so
        // with RetryCount 5 and the same retryable code each time, Process runs 5 times. The last
        // code stays in response[2] while the result is 0, so callers must read the code.
        if (is_final_completion_code(code)) {
            retriesLeft = 0;
        } else {
            IPMISleepMilliseconds(settings.RetryInterval);
            --retriesLeft;
        }
        TAVIPMI_LOG(TAV_LOG_INFO,
                    "IPMIProcessor::ExecuteCommand Got IPMI return code as %x and number of retries left are %d out "
                    "of %d",
                    static_cast<unsigned>(code), static_cast<int>(retriesLeft), static_cast<int>(settings.RetryCount));
        LogIPMIResponse(record);
    } while (retriesLeft != 0 && code != 0);
    LogIPMIResponse(record);
    TAVIPMI_LOG(TAV_LOG_INFO, "Leaving IPMIProcessor::ExecuteCommand");
    return kIPMISuccess;
}

// Returns null when no device file opens; the unopened processor is destroyed.
std::unique_ptr<IIPMICommandProcessor> IPMICommandProcessorCreator::Create()
{
    TAVIPMI_LOG(TAV_LOG_INFO, "IPMICommandProcessorCreator::Create() Entering");
    auto processor = std::make_unique<IPMIProcessor>();
    if (processor->Initialize() != kIPMISuccess)
        processor.reset();
    TAVIPMI_LOG(TAV_LOG_INFO, "IPMICommandProcessorCreator::Create() Leaving");
    return processor;
}
