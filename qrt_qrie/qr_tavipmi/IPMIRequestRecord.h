#pragma once
// The request record exchanged between the controller command functions and
// the transport, and the retry settings that travel with it.
#include <cstdint>

inline constexpr uint32_t kIPMIBufferSize = 255;

struct IPMISettings {
    uint32_t PollingInterval = 60; // stored only; nothing polls
    uint32_t PollingCount = 5;     // stored only
    uint32_t RetryCount = 5;       // receive attempts per exchange and completion-code retries
    uint32_t RetryInterval = 50;   // milliseconds between attempts
    int32_t pollingMarker = 0;     // -1: polling not required
    uint32_t reserved = 0;
};

// Callers zero-fill the record, then set the request bytes and both lengths.
struct IPMIRequestRecord {
    IPMISettings* settings;            // null: the session's settings apply
    uint32_t request_length;           // bytes used in request, network function and command included
    uint32_t response_length;          // expected length; received data length + 2 after an exchange
    uint8_t request[kIPMIBufferSize];  // [0] network function, [1] command, [2...] data
    uint8_t response[kIPMIBufferSize]; // [0] network function, [1] command, [2] completion code, [3...] data
};

// Transport results.
inline constexpr uint32_t kIPMISuccess = 0;
inline constexpr uint32_t kIPMIDriverUnavailable = 1;
inline constexpr uint32_t kIPMIInvalidParameter = 257;
inline constexpr uint32_t kIPMINoResponse = 320;
