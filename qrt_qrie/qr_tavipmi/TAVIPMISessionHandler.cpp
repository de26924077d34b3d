/*
 * Maps each calling thread's pthread identifier to its own TAVIPMISession inside a lazily created,
 * process-wide registry. GetSession creates a session on a thread's first request, ReleaseSession
 * removes and closes it, and DestroyInstance tears all of them down. The default settings each
 * session starts from are held here as well. One mutex guards the registry pointer, the map and
 * the defaults, while the sessions' own work runs outside it.
 */
#include "qr_tavipmi/TAVIPMISessionHandler.h"

#include <pthread.h>

#include <mutex>

#include "qr_tavipmi/TAVIPMILog.h"

namespace
{

// Guards the registry pointer, the session map and the default settings.
std::mutex& registry_mutex()
{
    static std::mutex* mutex = new std::mutex; // outlives every registry
    return *mutex;
}

TAVIPMISessionHandler* g_handler = nullptr;

} // namespace

TAVIPMISessionHandler& TAVIPMISessionHandler::GetInstance()
{
    std::lock_guard lock(registry_mutex());
    if (!g_handler)
        g_handler = new TAVIPMISessionHandler;
    return *g_handler;
}

void TAVIPMISessionHandler::DestroyInstance()
{
    std::lock_guard lock(registry_mutex());
    if (!g_handler)
        return;
    g_handler->Cleanup();
    delete g_handler;
    g_handler = nullptr;
}

void TAVIPMISessionHandler::Cleanup()
{
    TAVIPMI_LOG(TAV_LOG_INFO, "TAVIPMISessionHandler::Cleanup() Entering");
    sessions_.clear();
    TAVIPMI_LOG(TAV_LOG_INFO, "TAVIPMISessionHandler::Cleanup() Leaving");
}

unsigned long TAVIPMISessionHandler::GetSessionID()
{
    TAVIPMI_LOG(TAV_LOG_INFO, "TAVIPMISessionHandler::GetSessionID() Entering");
    unsigned long id = static_cast<unsigned long>(::pthread_self());
    TAVIPMI_LOG(TAV_LOG_INFO, "TAVIPMISessionHandler::GetSessionID() Leaving");
    return id;
}

TAVIPMISession& TAVIPMISessionHandler::GetSession()
{
    TAVIPMI_LOG(TAV_LOG_INFO, "TAVIPMISessionHandler::GetSession() Entering");
    // Taken before the lock, since only the map access needs it.
    unsigned long id = GetSessionID();
    std::lock_guard lock(registry_mutex());
    // operator[] inserts an empty slot for a thread seen for the first time, and that slot is
    // filled just below.
    auto& slot = sessions_[id];
    if (!slot) {
        TAVIPMI_LOG(TAV_LOG_INFO, "Creating session object for session ID = %lu", id);
        slot = std::make_unique<TAVIPMISession>(*this);
    }
    TAVIPMI_LOG(TAV_LOG_INFO, "TAVIPMISessionHandler::GetSession() Leaving");
    return *slot;
}

void TAVIPMISessionHandler::ReleaseSession()
{
    TAVIPMI_LOG(TAV_LOG_INFO, "TAVIPMISessionHandler::ReleaseSession() Entering");
    unsigned long id = GetSessionID();
    std::unique_ptr<TAVIPMISession> session;
    {
        std::lock_guard lock(registry_mutex());
        auto it = sessions_.find(id);
        if (it != sessions_.end()) {
            // Moved out before erasing, so the session outlives its map entry and is closed after
            // the lock is dropped; it is destroyed when session leaves scope.
            session = std::move(it->second);
            sessions_.erase(it);
        }
    }
    // Closed outside the lock: other threads need not wait for this device file.
    if (session)
        session->Release();
    TAVIPMI_LOG(TAV_LOG_INFO, "TAVIPMISessionHandler::ReleaseSession() Leaving");
}

IPMISettings TAVIPMISessionHandler::DefaultSettings() const
{
    std::lock_guard lock(registry_mutex());
    // A copy taken under the lock, so a concurrent SetDefaultSettings is not seen half-applied.
    return defaults_;
}

void TAVIPMISessionHandler::SetDefaultSettings(const IPMISettings& settings)
{
    std::lock_guard lock(registry_mutex());
    defaults_.PollingInterval = settings.PollingInterval;
    defaults_.PollingCount = settings.PollingCount;
    defaults_.RetryCount = settings.RetryCount;
    defaults_.RetryInterval = settings.RetryInterval;
}
