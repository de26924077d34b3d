/*
 * Creates and initialises an engine for the builder's single static entry point. The engine
 * reaches the caller's pointer only after Initialize succeeds, so a failed call leaves that
 * pointer as it was.
 */
#include "activationrule/QRTActivationRuleEngineBuilder.h"

#include <new>

#include "activationrule/QRTImplActivationRuleEngine.h"
#include "qr_QRBaseUtils/DiagnosticLog.h"

uint32_t QRTActivationRuleEngineBuilder::CreateActivationRuleEngine(std::string_view rules, std::string_view devices,
                                                                    std::unique_ptr<IQRTActivationRuleEngine>& engine)
{
    DiagnosticLog::Instance().Open("activationre.log");

    // The nothrow form of new turns allocation failure into a null pointer and the no-memory code,
    // instead of an exception.
    std::unique_ptr<QRTImplActivationRuleEngine> created(new (std::nothrow) QRTImplActivationRuleEngine);
    if (!created) {
        QR_DIAG_LOG("No memory: Error occurred during initialize activation rule engine.");
        return kActivationRuleNoMemory;
    }
    uint32_t code = created->Initialize(rules, devices);
    if (code != kActivationRuleSuccess) {
        QR_DIAG_LOG("Error occurred during initialize activation rule engine.");
        return code;
    }
    engine = std::move(created);
    return kActivationRuleSuccess;
}
