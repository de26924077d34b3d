// The flat entry points of the activation rule engine (see qr_platform.h).
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "activationrule/QRTActivationRuleEngineBuilder.h"
#include "qr_QRBaseUtils/SPModuleFile.h"
#include "qr_QRBaseUtils/SPXMLObject.h"
#include "qr_platform.h"

namespace
{

// The message of the last holding rule that had one, plus two line feeds; the
// one allocation that outlives a call. Calls must not overlap.
char* g_ruleMessage = nullptr;

// SPModuleFile whose loaded text can be moved out: a package description or
// validation document can run to megabytes, and a copy costs as much again.
class ModuleFileText : public SPModuleFile
{
  public:
    SPUString TakeText() { return std::move(text_); }
};

struct LoadedDocument {
    SPXMLObject xml;
    bool utf16 = false;
};

// Loads a document as SPXMLObject::Load does, remembering whether the file was UTF-16.
LoadedDocument load_document(const char* path)
{
    ModuleFileText file;
    file.Load(path); // throws SPException when missing or unreadable
    const bool utf16 = file.IsUnicode();
    return LoadedDocument{SPXMLObject(file.TakeText()), utf16};
}

// The parser's 8-bit text. A file read with the current (C) locale holds its
// own bytes, so keeping the low 8 bits restores them. A UTF-16 file was read
// one character per byte, i.e. as Latin-1; encoding those characters as UTF-8
// keeps texts such as "é" parseable, where cutting them to one byte would make
// the whole rule set unreadable.
std::string parser_text(const SPUString& text, bool utf16)
{
    std::string out;
    out.reserve(text.Length());
    for (wchar_t c : text.Str()) {
        auto code = static_cast<uint32_t>(c);
        if (!utf16 || code < 0x80) {
            out.push_back(static_cast<char>(code & 0xFF));
        } else if (code < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (code >> 6)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else {
            // Not produced by the UTF-16 reading; keep the old reduction.
            out.push_back(static_cast<char>(code & 0xFF));
        }
    }
    return out;
}

void store_message(const std::string& message)
{
    const std::string text = message + "\n\n";
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (!copy)
        return; // keep the earlier message rather than lose both
    std::memcpy(copy, text.c_str(), text.size() + 1);
    std::free(g_ruleMessage);
    g_ruleMessage = copy;
}

uint32_t evaluate_activation_rules()
{
    LoadedDocument package = load_document("package.xml");
    const std::vector<SPUString> ruleSets = package.xml.GetElements(L"ActivationRules");
    if (ruleSets.empty())
        return 0;
    // Only the first ActivationRules element counts.
    const std::string rules = parser_text(package.xml.GetElement(L"ActivationRules"), package.utf16);

    LoadedDocument validation = load_document("validation.xml");
    const std::string devices = parser_text(validation.xml.GetText(), validation.utf16);

    std::unique_ptr<IQRTActivationRuleEngine> engine;
    if (QRTActivationRuleEngineBuilder::CreateActivationRuleEngine(rules, devices, engine) != 0 || !engine)
        return 0;
    std::unique_ptr<IQRTActivationRuleResult> result;
    if (!engine->Evaluate(result) || !result)
        return 0;

    uint32_t mask = (result->IsRebootRequired() ? 4u : 0u) | (result->IsPowerCycleRequired() ? 2u : 0u) |
                    (result->IsBMCResetRequired() ? 1u : 0u);
    const std::string message = result->GetMessage();
    if (!message.empty())
        store_message(message);
    return mask;
}

} // namespace

extern "C" uint32_t EvaluateActivationRules(void)
{
    try {
        return evaluate_activation_rules();
    } catch (...) {
        // A missing package.xml or validation.xml arrives here as SPException.
        return 0;
    }
}

extern "C" const char* GetActivationRuleMessage(void)
{
    return g_ruleMessage;
}
