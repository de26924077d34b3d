// The diagnostic log of the rule engine: when "activationre.log" is opened and
// which lines it receives. The log is process-wide, so every case runs in a
// forked child that starts with no log open.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "qr_QRBaseUtils/DiagnosticLog.h"
#include "qr_platform.h"
#include "rule_test_support.h"

using ruletest::component_device;
using ruletest::in_child;
using ruletest::package_xml;
using ruletest::validation_xml;
using ruletest::write_text;
using testsupport::TempWorkDir;

namespace
{

// The message of one diagnostic log line "[time] : <file>:<line>: <message>"; nullopt for any other shape.
std::optional<std::string> message_of(const std::string& line)
{
    // Example: "[12:00] : a.cpp:42: text" gives "text". The search for "] : " passes the colon in
    // the time stamp, and the next colon ends "a.cpp". Spaces are skipped, then the digits 42 must
    // be followed by ": ".
    size_t at = line.find("] : ");
    if (line.empty() || line[0] != '[' || at == std::string::npos)
        return std::nullopt;
    size_t colon = line.find(':', at + 4);
    if (colon == std::string::npos)
        return std::nullopt;
    size_t pos = colon + 1;
    while (pos < line.size() && line[pos] == ' ')
        ++pos;
    size_t digits = pos;
    while (pos < line.size() && std::isdigit(static_cast<unsigned char>(line[pos])))
        ++pos;
    // At least one digit is needed, so "[t] : a.cpp: text" is rejected.
    if (pos == digits || line.compare(pos, 2, ": ") != 0)
        return std::nullopt;
    return line.substr(pos + 2);
}

// The messages of a diagnostic log, without time stamp, file and line columns.
std::vector<std::string> log_messages(const std::string& path)
{
    std::vector<std::string> out;
    // Splits on newlines. A final newline ends the loop without adding an empty entry.
    std::string text = ruletest::read_text(path);
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        std::string one = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
        // A line of any other shape is kept with the "UNEXPECTED LINE: " prefix, so a mismatch
        // shows it instead of silently dropping it.
        out.push_back(message_of(one).value_or("UNEXPECTED LINE: " + one));
        pos = nl == std::string::npos ? text.size() : nl + 1;
    }
    return out;
}

// One reboot rule that holds for kDevice and gives mask 4.
const std::string kRules = "<ActivationRules><Rule index=\"1\"><Message text=\"m\"/><AND><RebootRequiredRule/>"
                           "</AND></Rule></ActivationRules>";
const std::string kDevice = component_device("101", "BIOS", "2.3.4");

// These fixed texts are compared verbatim against the logged messages.
const char* const kLeaving = "Leaving QRTImplActivationRuleEngine::Initialize().";
const char* const kDeviceDataError = "Error occured during parsing the validation XML data.";
const char* const kRuleDataError = "Error occured during parsing the Activation rule data.";
const char* const kRuleNodeError = "Error occured during parsing the activtion rule node from package.xml file.";
const char* const kInitError = "Error occurred during initialize activation rule engine.";

} // namespace

TEST(ActivationRuleLogTest, PackageWithoutRulesNeverOpensTheLog)
{
    TempWorkDir dir;
    write_text("package.xml", package_xml(""));
    write_text("validation.xml", validation_xml(kDevice));
    // in_child returns the child's int result. With no ActivationRules the mask is 0 and the log
    // file is never created, while every failing case below does create it.
    EXPECT_EQ(in_child([] { return static_cast<int>(EvaluateActivationRules()); }), 0);
    EXPECT_FALSE(std::filesystem::exists("activationre.log"));
}

TEST(ActivationRuleLogTest, WritesTheFixedMessagesOfEachFailure)
{
    // The expected order puts device-reading messages before the Leaving line, and the data and
    // init errors after it.
    struct Case {
        const char* name;
        std::string rules;
        std::string devices;
        int mask;
        std::vector<std::string> messages;
    } cases[] = {
        {"success", kRules, kDevice, 4, {kLeaving}},
        {"non-PCI device without componentID",
         kRules,
         "<Device componentID=\"\"><Application componentType=\"BIOS\" version=\"1\"/></Device>",
         0,
         {"Error: Component ID is NULL in validation xml file for Non-PCI device.",
          "Did not find any device information from validation xml file.", kLeaving, kDeviceDataError, kInitError}},
        {"PCI device without deviceID",
         kRules,
         "<Device vendorID=\"0x8086\" subVendorID=\"0x1028\" subDeviceID=\"0x1\"><Application componentType=\"X\" "
         "version=\"1\"/></Device>",
         0,
         {"Error: either subvendorID, deviceID or SubDeviceID is NULL in validation xml file.",
          "Did not find any device information from validation xml file.", kLeaving, kDeviceDataError, kInitError}},
        {"device without version",
         kRules,
         "<Device componentID=\"1\"><Application componentType=\"BIOS\"/></Device>",
         0,
         {"Error: either inventory version or component type is NULL.",
          "Did not find any device information from validation xml file.", kLeaving, kDeviceDataError, kInitError}},
        {"device without Application is silently unreadable",
         kRules,
         "<Device componentID=\"1\"/>",
         0,
         {"Did not find any device information from validation xml file.", kLeaving, kDeviceDataError, kInitError}},
        {"device document not well formed after an unreadable device: only the document counts",
         kRules,
         "<Device componentID=\"\"/>" + kDevice + "<Broken>",
         0,
         {kLeaving, kDeviceDataError, kInitError}},
        {"rules without Rule",
         "<ActivationRules/>",
         kDevice,
         0,
         {kLeaving, kRuleDataError, kRuleNodeError, kInitError}},
        {"rule nested too deep",
         "<ActivationRules><Rule>" + std::string(70 * 5, ' ') + "</Rule></ActivationRules>",
         kDevice,
         0,
         {kLeaving, "Error: activation rule nested deeper than 64 elements.", kRuleDataError, kRuleNodeError,
          kInitError}},
    };
    // 70 nested NOT elements in place of the blanks of the "too deep" case.
    for (Case& c : cases)
        if (size_t at = c.rules.find(std::string(70 * 5, ' ')); at != std::string::npos) {
            // 70 opening NOT tags and then 70 closing ones are spliced in where the blank run
            // stands. This nests past the limit of 64 named in the expected message.
            std::string chain;
            for (int i = 0; i < 70; ++i)
                chain += "<NOT>";
            for (int i = 0; i < 70; ++i)
                chain += "</NOT>";
            c.rules.replace(at, 70 * 5, chain);
        }

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempWorkDir dir;
        write_text("package.xml", package_xml(c.rules));
        write_text("validation.xml", validation_xml(c.devices));
        // A new folder and a new child process for each case, so each log is opened from a closed
        // state in that folder.
        EXPECT_EQ(in_child([] { return static_cast<int>(EvaluateActivationRules()); }), c.mask);
        EXPECT_EQ(log_messages("activationre.log"), c.messages);
    }
}

TEST(ActivationRuleLogTest, ALogOpenedEarlierKeepsItsName)
{
    TempWorkDir dir;
    write_text("package.xml", package_xml(kRules));
    write_text("validation.xml", validation_xml(kDevice));
    EXPECT_EQ(in_child([] {
                  // A log opened under another name first is kept. The engine writes its lines
                  // there and never creates activationre.log.
                  DiagnosticLog::Instance().Open("baseutils.log");
                  return static_cast<int>(EvaluateActivationRules());
              }),
              4);
    EXPECT_FALSE(std::filesystem::exists("activationre.log"));
    EXPECT_EQ(log_messages("baseutils.log"), std::vector<std::string>{kLeaving});
}

TEST(ActivationRuleLogTest, LaterCallsInTheSameProcessKeepWritingTheFirstLog)
{
    TempWorkDir dir;
    write_text("package.xml", package_xml(kRules));
    write_text("validation.xml", validation_xml(kDevice));
    std::filesystem::create_directory("later");
    write_text("later/package.xml", package_xml(kRules));
    write_text("later/validation.xml", validation_xml(""));
    EXPECT_EQ(in_child([] {
                  // The first call opens activationre.log in the top folder. After moving into
                  // "later", the second call has no devices and returns 0. The result is 4*10+0 =
                  // 40.
                  uint32_t first = EvaluateActivationRules();
                  std::filesystem::current_path("later");
                  uint32_t second = EvaluateActivationRules();
                  return static_cast<int>(first * 10 + second);
              }),
              40);
    EXPECT_FALSE(std::filesystem::exists("later/activationre.log"));
    // The lines of both calls are in the first log: one Leaving line from the success, then the
    // failure lines of the second call.
    EXPECT_EQ(log_messages("activationre.log"),
              (std::vector<std::string>{kLeaving, "Did not find any device information from validation xml file.",
                                        kLeaving, kDeviceDataError, kInitError}));
}
