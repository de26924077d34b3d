#pragma once
// The controller library's entry object: start (modules, logging, the calling
// thread's session), one request at a time, release.
#include <cstdint>

#include "qr_tavipmi/IPMIRequestRecord.h"

class TAVIPMIInterfaceImpl
{
  public:
    TAVIPMIInterfaceImpl();
    // Destroys every session of every thread.
    virtual ~TAVIPMIInterfaceImpl();

    TAVIPMIInterfaceImpl(const TAVIPMIInterfaceImpl&) = delete;
    TAVIPMIInterfaceImpl& operator=(const TAVIPMIInterfaceImpl&) = delete;

    // 0 when ready; 1 when the kernel modules are missing and cannot be loaded; 257 when no device opens.
    uint32_t Initialize(const IPMISettings* settings);
    // 0 when a response was stored (check its completion code), 257 for a bad record, 320 without a response.
    uint32_t IPMIRequest(IPMIRequestRecord* request);
    // Ends the calling thread's session and closes its device file; returns 1.
    uint32_t Release();
};
