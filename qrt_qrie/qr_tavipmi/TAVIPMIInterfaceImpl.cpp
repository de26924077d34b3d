/*
 * Carries the library's interface object from start to end. Initialize optionally turns on the
 * diagnostic log and checks the IPMI modules through a DriverManager that lives only for the call.
 * It then applies default settings to the session handler and initialises its session. IPMIRequest
 * wraps a caller's record in CTAVIPMICommandData and hands it to that session; Release gives the
 * session up, and the destructor destroys the session handler.
 */
#include "qr_tavipmi/TAVIPMIInterfaceImpl.h"

#include "qr_QRBaseUtils/LinuxImpl.h"
#include "qr_tavipmi/DriverManager.h"
#include "qr_tavipmi/IPMIDevice.h"
#include "qr_tavipmi/IPMIProcessor.h"
#include "qr_tavipmi/TAVIPMILog.h"
#include "qr_tavipmi/TAVIPMISessionHandler.h"

namespace
{

// The diagnostic log runs only when the working folder carries the marker file.
void start_logging()
{
    if (!IsFileExists("kitdebuglog"))
        return;
    // Both logs are named without a folder and record everything from TRACE level up.
    LogConfiguration config;
    config.moduleName = TAVString("TAVIPMILibrary");
    config.userLogPath = TAVFile(TAVString("tavipmi.log"));
    config.internalLogPath = TAVFile(TAVString("tavipmi_internal.log"));
    config.userLevel = TAV_LOG_TRACE;
    config.internalLevel = TAV_LOG_TRACE;
    config.Initialize();
}

} // namespace

TAVIPMIInterfaceImpl::TAVIPMIInterfaceImpl()
{
    TAVIPMI_LOG(TAV_LOG_INFO, "TAVIPMIInterfaceImpl::TAVIPMIInterfaceImpl() Entering");
    TAVIPMI_LOG(TAV_LOG_INFO, "TAVIPMIInterfaceImpl::TAVIPMIInterfaceImpl() Leaving");
}

TAVIPMIInterfaceImpl::~TAVIPMIInterfaceImpl()
{
    TAVIPMI_LOG(TAV_LOG_INFO, "TAVIPMIInterfaceImpl::~TAVIPMIInterfaceImpl() Entering");
    TAVIPMISessionHandler::DestroyInstance();
    TAVIPMI_LOG(TAV_LOG_INFO, "TAVIPMIInterfaceImpl::~TAVIPMIInterfaceImpl() Leaving");
}

uint32_t TAVIPMIInterfaceImpl::Initialize(const IPMISettings* settings)
{
    start_logging();
    TAVIPMI_LOG(TAV_LOG_INFO, "Started Logging for TAVIPMI Library");
    TAVIPMI_LOG(TAV_LOG_INFO, "TAVIPMIInterfaceImpl::Initialize() Entering");
    uint32_t result;
    // Results are 1 without host access, the manager's non-zero value when modules are missing,
    // 257 when the session fails to initialise, and otherwise 0.
    if (!IPMIHostAccessAllowed()) {
        result = kIPMIDriverUnavailable;
    } else {
        // Local on purpose: modules it loads are unloaded again when it goes.
        DriverManager drivers;
        result = drivers.IsIPMIDriverAvailable();
        if (result == 0) {
            TAVIPMISessionHandler& handler = TAVIPMISessionHandler::GetInstance();
            // Settings passed here replace the handler's defaults before the session is
            // initialised, so the session starts with them.
            if (settings)
                handler.SetDefaultSettings(*settings);
            if (!handler.GetSession().Initialize(nullptr))
                result = kIPMIInvalidParameter;
        }
    }
    TAVIPMI_LOG(TAV_LOG_INFO, "TAVIPMIInterfaceImpl::Initialize() Leaving");
    return result;
}

uint32_t TAVIPMIInterfaceImpl::IPMIRequest(IPMIRequestRecord* request)
{
    TAVIPMI_LOG(TAV_LOG_INFO, "TAVIPMIInterfaceImpl::IPMIRequest() Entering");
    if (!request) {
        TAVIPMI_LOG(TAV_LOG_ERROR, "Invalid parameter passed");
        return kIPMIInvalidParameter;
    }
    // Constructing the command clears the record's response before the session sees it.
    CTAVIPMICommandData command(*request);
    uint32_t result = TAVIPMISessionHandler::GetInstance().GetSession().ProcessCommand(command);
    TAVIPMI_LOG(TAV_LOG_INFO, "TAVIPMIInterfaceImpl::IPMIRequest() Leaving");
    return result;
}

uint32_t TAVIPMIInterfaceImpl::Release()
{
    TAVIPMI_LOG(TAV_LOG_INFO, "TAVIPMIInterfaceImpl::Release() Entering");
    TAVIPMISessionHandler::GetInstance().ReleaseSession();
    TAVIPMI_LOG(TAV_LOG_INFO, "TAVIPMIInterfaceImpl::Release() Leaving");
    // Always 1, and ReleaseIPMILibrary ignores it.
    return 1;
}
