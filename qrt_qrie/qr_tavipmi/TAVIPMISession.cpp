/*
 * Keeps one thread's controller session. Initialize builds the command processor and settles four
 * retry and polling settings. ProcessCommand runs one request with those settings, initialising
 * first when needed. Release drops the processor, so a later request reopens it. The settings come
 * from the shared file when its Default node exists, else from the caller, else from the handler's
 * defaults.
 */
#include "qr_tavipmi/TAVIPMISession.h"

#include "qr_tavipmi/TAVIPMILog.h"
#include "qr_tavipmi/TAVIPMISessionHandler.h"
#include "qr_tavipmi/TAVIPMIXMLConfig.h"

TAVIPMISession::TAVIPMISession(TAVIPMISessionHandler& handler) : handler_(handler)
{
    TAVIPMI_LOG(TAV_LOG_INFO, "TAVIPMISession::TAVIPMISession() Entering");
    TAVIPMI_LOG(TAV_LOG_INFO, "TAVIPMISession::TAVIPMISession() Leaving");
}

TAVIPMISession::~TAVIPMISession()
{
    TAVIPMI_LOG(TAV_LOG_INFO, "TAVIPMISession::~TAVIPMISession() Entering");
    processor_.reset();
    TAVIPMI_LOG(TAV_LOG_INFO, "TAVIPMISession::~TAVIPMISession() Leaving");
}

bool TAVIPMISession::Initialize(const IPMISettings* settings)
{
    TAVIPMI_LOG(TAV_LOG_INFO, "TAVIPMISession::Initialize() Entering");
    // A second call keeps the first call's processor and settings, even when different settings
    // are passed.
    if (initialized_)
        return true;
    processor_ = IPMICommandProcessorCreator::Create();
    // initialized_ stays false here, so the next ProcessCommand tries again.
    if (!processor_) {
        TAVIPMI_LOG(TAV_LOG_ERROR, "TAVIPMISession::Initialize() Leaving");
        return false;
    }

    // Defaults come first, so a key missing from the file keeps the handler's value, and a null
    // settings pointer keeps all four.
    IPMISettings defaults = handler_.DefaultSettings();
    settings_.PollingInterval = defaults.PollingInterval;
    settings_.PollingCount = defaults.PollingCount;
    settings_.RetryCount = defaults.RetryCount;
    settings_.RetryInterval = defaults.RetryInterval;

    TAVIPMIXMLConfig& config = TAVIPMIXMLConfig::Instance();
    if (config.HasSettings()) {
        struct Key {
            const char* name;
            uint32_t IPMISettings::*field;
        };
        // Each file key is written into its field through the member pointer; the value is cast,
        // so -1 in the file becomes 4294967295.
        static const Key keys[] = {{"RetryCount", &IPMISettings::RetryCount},
                                   {"PollingInterval", &IPMISettings::PollingInterval},
                                   {"PollingCount", &IPMISettings::PollingCount},
                                   {"RetryInterval", &IPMISettings::RetryInterval}};
        for (const Key& key : keys) {
            int32_t value = 0;
            if (config.GetConfigInt(TAVString(key.name), value))
                settings_.*key.field = static_cast<uint32_t>(value);
        }
        // Set even when no key matched, so ProcessCommand then ignores every request's own
        // settings.
        settingsFromFile_ = true;
    } else {
        TAVIPMI_LOG(TAV_LOG_INFO, "Config couldn't be initialized from configuration file");
        settingsFromFile_ = false;
        if (settings) {
            settings_.PollingInterval = settings->PollingInterval;
            settings_.PollingCount = settings->PollingCount;
            settings_.RetryCount = settings->RetryCount;
            settings_.RetryInterval = settings->RetryInterval;
        }
    }
    initialized_ = true;
    TAVIPMI_LOG(TAV_LOG_INFO, "TAVIPMISession::Initialize() Leaving");
    return true;
}

uint32_t TAVIPMISession::ProcessCommand(CTAVIPMICommandData& command)
{
    TAVIPMI_LOG(TAV_LOG_INFO, "TAVIPMISession::ProcessCommand() Entering");
    IPMIRequestRecord& record = command.Record();
    // A lazy start passes no caller settings, so file values or the defaults apply.
    if (!initialized_ && !Initialize(nullptr)) {
        record.response[2] = 0x01;
        TAVIPMI_LOG(TAV_LOG_ERROR, "TAVIPMISession::ProcessCommand() Leaving");
        return kIPMINoResponse;
    }
    // The session's settings serve this exchange only; the caller's record
    // must not keep pointing into a session that a Release may destroy.
    IPMISettings* callerSettings = record.settings;
    // File settings override the record's own; the caller's settings are used only when no file
    // settings were loaded.
    if (settingsFromFile_ || !record.settings)
        record.settings = &settings_;
    uint32_t result = processor_->ExecuteCommand(command);
    record.settings = callerSettings;
    TAVIPMI_LOG(TAV_LOG_INFO, "TAVIPMISession::ProcessCommand() Leaving");
    return result;
}

void TAVIPMISession::Release()
{
    TAVIPMI_LOG(TAV_LOG_INFO, "TAVIPMISession::Release() Entering");
    processor_.reset();
    // Cleared so the next ProcessCommand creates the processor again; settings_ is overwritten
    // then.
    initialized_ = false;
    TAVIPMI_LOG(TAV_LOG_INFO, "TAVIPMISession::Release() Leaving");
}
