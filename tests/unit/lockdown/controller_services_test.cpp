// The controller services of the flows: the 17G test, the controller reset
// and the activation-rule message.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "lockdown_test_support.h"
#include "process_records.h"
#include "qr_lockdown_mgr/controller_services.h"
#include "qr_platform.h"
#include "qr_tavipmi/TAVIPMIXMLConfig.h"

using namespace ipmisim;
using lockdowntest::LogCapture;
using lockdowntest::TempDir;

namespace
{

// Request bytes of the generation query; the test counts how often exactly these bytes are sent.
const Bytes kGeneration = {0x30, 0xBD};
// Request bytes that send_bmc_reset_cmd is expected to send, compared whole against everything the
// simulated controller received.
const Bytes kColdReset = {0x06, 0x02};

// Each test gets a fresh simulated controller, a private folder holding the library configuration
// file, and a capture of the log lines the services write.
class ControllerServicesTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        reset_all();
        // Clears any remembered failed controller start (see
        // WithoutControllerEverythingFallsBack), so one test's failure cannot suppress the device
        // opens the next test counts.
        forget_controller_start_failure();
        // Points the library configuration into the private folder; TearDown puts back the plain
        // relative name.
        TAVIPMIXMLConfig::Instance().SetConfigFile(TAVString(dir.file("TAVIPMIConfig.xml")));
    }
    void TearDown() override
    {
        // No test may leave a device open; a service that opens the controller and does not close
        // it fails here.
        EXPECT_EQ(SimulatedController::Get().OpenDevices(), 0);
        TAVIPMIXMLConfig::Instance().SetConfigFile(TAVString("TAVIPMIConfig.xml"));
    }

    TempDir dir;
    LogCapture log;
};

} // namespace

TEST_F(ControllerServicesTest, SeventeenthGenerationAskedOnEveryCall)
{
    struct Case {
        uint8_t code;
        bool is17G;
        const char* message;
    };
    // 0x5F and 0x63 sit just outside 0x60 and 0x62, so the cases pin both edges of what the
    // service reports as 17G.
    const Case cases[] = {{0x5F, false, "System is Pre 17G"},
                          {0x60, true, "System is 17G"},
                          {0x62, true, "System is 17G"},
                          {0x63, false, "System is Pre 17G"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.code));
        // Reset per case so the send and open counts below start from zero.
        reset_all();
        SimulatedController::Get().Reply(kGeneration, response(0x00, {{8, c.code}}));
        EXPECT_EQ(get_is_system_17g(), c.is17G);
        EXPECT_EQ(get_is_system_17g(), c.is17G);
        // Both calls reach the controller, so the answer is not cached between calls.
        EXPECT_EQ(SimulatedController::Get().SendCount(kGeneration), 2u);
        EXPECT_EQ(SimulatedController::Get().Opens().size(), 2u); // a fresh start each time
        EXPECT_TRUE(
            log.has(std::vector<std::string>{"get_is_system_17g : Begin", c.message, "get_is_system_17g: End"}));
    }
}

TEST_F(ControllerServicesTest, WithoutControllerEverythingFallsBack)
{
    // With no device paths present every open fails, which is the same as a machine without a
    // controller.
    SimulatedController::Get().SetPresentPaths({});
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(get_is_system_17g());
    // Taken after the failed 17G test, so the comparison below shows that the reset adds no opens
    // of its own.
    const size_t opens = SimulatedController::Get().Opens().size();
    send_bmc_reset_cmd();
    ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(SimulatedController::Get().Sent().empty());
    // The failed start is remembered: the reset does not try the devices again.
    EXPECT_EQ(SimulatedController::Get().Opens().size(), opens);
    EXPECT_TRUE(log.has(
        std::vector<std::string>{"get_is_system_17g : Begin", "Unable to load the TAVIPMI Library. Returning NULL",
                                 "get_is_system_17g : End", "send_bmc_reset_cmd : Begin",
                                 "Unable to load the TAVIPMI Library. Returning NULL", "send_bmc_reset_cmd : End"}));
}

TEST_F(ControllerServicesTest, ControllerResetSendsColdReset)
{
    SimulatedController::Get().Reply(kColdReset, {0x00});
    send_bmc_reset_cmd();
    EXPECT_EQ(SimulatedController::Get().SentBytes(), std::vector<Bytes>{kColdReset});
    // One empty scripted reply makes the second reset see no answer, which must be logged as a
    // failure while the call still returns normally.
    SimulatedController::Get().Script(kColdReset, {{}}); // no answer
    send_bmc_reset_cmd();
    EXPECT_TRUE(log.has(std::vector<std::string>{"send_bmc_reset_cmd : Begin", "send_bmc_reset_cmd : End",
                                                 "send_bmc_reset_cmd : Begin", "Failed to send BMC reset command",
                                                 "send_bmc_reset_cmd : End"}));
}

TEST_F(ControllerServicesTest, ActivationRuleMessage)
{
    std::string message = "unchanged";
    get_activation_rule_msg(message);
    EXPECT_EQ(message, "unchanged"); // no rule has held yet

    // A rule that holds and carries a message, evaluated in a private working folder.
    std::string saved = std::filesystem::current_path();
    // EvaluateActivationRules reads package.xml and validation.xml from the working folder, hence
    // the change into the private folder.
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    dir.write("package.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<SoftwareComponent schemaVersion=\"1.0\">"
                             "<ActivationRules><Rule index=\"1\"><Message text=\"Reset the controller\"/>"
                             "<AND><BMCResetRequiredRule/></AND></Rule></ActivationRules></SoftwareComponent>\n");
    dir.write("validation.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<SVMValidation lang=\"en\">"
                                "<Device display=\"d\" componentID=\"101\"><Application display=\"a\" "
                                "componentType=\"BIOS\" version=\"1.0\"/></Device></SVMValidation>\n");
    uint32_t mask = EvaluateActivationRules();
    // The folder is restored before the mask is checked, because a failing ASSERT returns at once
    // and would leave the process inside a folder that is removed afterwards.
    ASSERT_EQ(::chdir(saved.c_str()), 0);
    // The package has one rule, with index 1, and the mask must be exactly 1.
    ASSERT_EQ(mask, 1u);

    get_activation_rule_msg(message);
    // The message text comes back with two line breaks appended, and the log shows the same text
    // after "rule_msg : ".
    EXPECT_EQ(message, "Reset the controller\n\n");
    EXPECT_TRUE(log.has(std::vector<std::string>{
        "get_activation_rule_msg : Begin", "get_activation_rule_msg : End", "get_activation_rule_msg : Begin",
        "rule_msg : Reset the controller\n\n", "get_activation_rule_msg : End"}));
}
