// Fuzzes engine creation from an ActivationRules text and a validation
// document, then evaluation and Describe of every rule built.
// Input: rules text, a NUL byte, device text. Without a NUL byte the whole
// input is the rules text, evaluated against a fixed device list.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "activationrule/QRTActivationRuleEngineBuilder.h"
#include "activationrule/QRTImplActivationRuleEngine.h"
#include "qr_QRBaseUtils/DiagnosticLog.h"

namespace
{

constexpr std::string_view kDevices =
    "<SVMValidation>"
    "<Device componentID=\"101\"><Application componentType=\"BIOS\" version=\"1.9.0\">"
    "<Package version=\"1.10.0\"/></Application></Device>"
    "<Device vendorID=\"0x8086\" subVendorID=\"0x1028\" deviceID=\"0x1572\" subDeviceID=\"0x1F99\">"
    "<Application componentType=\"FRMW\" version=\"2.0\"/></Device>"
    "</SVMValidation>";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The builder writes its diagnostic log; a log opened first keeps its name, so send it nowhere.
    static const bool logOpened = (DiagnosticLog::Instance().Open("/dev/null"), true);
    (void)logOpened;

    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::string_view rules = input;
    std::string_view devices = kDevices;
    if (size_t nul = input.find('\0'); nul != std::string_view::npos) {
        rules = input.substr(0, nul);
        devices = input.substr(nul + 1);
    }

    std::unique_ptr<IQRTActivationRuleEngine> engine;
    if (QRTActivationRuleEngineBuilder::CreateActivationRuleEngine(rules, devices, engine) != 0)
        return 0;
    std::unique_ptr<IQRTActivationRuleResult> result;
    if (engine->Evaluate(result))
        (void)result->GetMessage();
    if (auto* impl = dynamic_cast<QRTImplActivationRuleEngine*>(engine.get()))
        for (const auto& rule : impl->Rules())
            (void)rule->Describe();
    return 0;
}
