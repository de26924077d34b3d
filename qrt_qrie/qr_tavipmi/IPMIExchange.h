#pragma once
// One request to the controller and its answer, as the command functions and
// the identity-module collection send them.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>

#include "qr_tavipmi/IPMIRequestRecord.h"
#include "qr_tavipmi/TAVIPMIInterfaceImpl.h"

struct IPMIExchange {
    uint32_t result = kIPMINoResponse;
    IPMIRequestRecord record{};

    bool Answered() const { return result == kIPMISuccess; }
    uint8_t CompletionCode() const { return record.response[2]; }
    // True when the answer reached response byte index.
    bool Has(uint32_t index) const { return record.response_length > index; }
    uint8_t Byte(uint32_t index) const { return record.response[index]; }
    // The NUL-terminated text at response byte 5, bounded by the answer.
    std::string Text() const
    {
        if (record.response_length <= 5)
            return {};
        const char* text = reinterpret_cast<const char*>(record.response + 5);
        return std::string(text, ::strnlen(text, std::min<uint32_t>(record.response_length, kIPMIBufferSize) - 5));
    }
};

// Sends bytes (network function, command, data) expecting responseLength bytes;
// without an interface the exchange stays unanswered.
inline IPMIExchange send_ipmi_request(TAVIPMIInterfaceImpl* ipmi, std::initializer_list<uint8_t> bytes,
                                      uint32_t responseLength)
{
    IPMIExchange exchange;
    uint32_t n = 0;
    for (uint8_t b : bytes)
        exchange.record.request[n++] = b;
    exchange.record.request_length = n;
    exchange.record.response_length = responseLength;
    if (ipmi)
        exchange.result = ipmi->IPMIRequest(&exchange.record);
    return exchange;
}
