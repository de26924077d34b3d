#pragma once
// The process-wide registry of controller sessions, one per calling thread.
#include <map>
#include <memory>

#include "qr_tavipmi/IPMIRequestRecord.h"
#include "qr_tavipmi/TAVIPMISession.h"

class TAVIPMISessionHandler
{
  public:
    // The registry, created on first use.
    static TAVIPMISessionHandler& GetInstance();
    // Removes and destroys every session, then the registry itself.
    static void DestroyInstance();

    // The calling thread's identifier.
    static unsigned long GetSessionID();
    // The calling thread's session, created on first request. It stays valid
    // until the thread releases it or the registry is destroyed.
    TAVIPMISession& GetSession();
    // Destroys the calling thread's session, if any.
    void ReleaseSession();

    IPMISettings DefaultSettings() const;
    void SetDefaultSettings(const IPMISettings& settings);

    TAVIPMISessionHandler(const TAVIPMISessionHandler&) = delete;
    TAVIPMISessionHandler& operator=(const TAVIPMISessionHandler&) = delete;

  private:
    TAVIPMISessionHandler() = default;
    ~TAVIPMISessionHandler() = default;
    void Cleanup();

    std::map<unsigned long, std::unique_ptr<TAVIPMISession>> sessions_;
    IPMISettings defaults_;
};
