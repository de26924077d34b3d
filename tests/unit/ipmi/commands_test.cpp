// The controller command functions of the flat interface, each through the
// simulated controller: the request it sends and how it reads the answer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qr_platform.h"
#include "qr_tavipmi/TAVIPMIXMLConfig.h"
#include "simulated_controller.h"

using namespace ipmisim;

namespace
{

using namespace ipmisim::requests;

// The malloc'ed text as an optional string, freed.
std::optional<std::string> take(char* text)
{
    // A null pointer gives nullopt with nothing freed; otherwise the text is copied into the
    // string before the buffer is freed, so the result owns its own bytes.
    if (!text)
        return std::nullopt;
    std::string out(text);
    std::free(text);
    return out;
}

// An answer of the given bytes, or no answer at all when empty.
std::vector<std::vector<Event>> outcome(const Bytes& fromCompletionCode)
{
    // An empty list still yields one exchange, but one with no events, so the device's wait times
    // out and the request goes unanswered.
    if (fromCompletionCode.empty())
        return {{}};
    return {{answer(fromCompletionCode)}};
}

// Every test starts from reset_all with the library initialised, and must leave it releasable with
// every simulated device file closed again.
class CommandsTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        reset_all();
        // Points the configuration at a file that does not exist before initialising; TearDown
        // points it back at TAVIPMIConfig.xml.
        TAVIPMIXMLConfig::Instance().SetConfigFile(TAVString("/nonexistent/TAVIPMIConfig.xml"));
        ASSERT_TRUE(InitIPMILibrary());
    }
    void TearDown() override
    {
        EXPECT_EQ(ReleaseIPMILibrary(), 1);
        // Opens minus closes, so a device left open by the library shows up here as a non-zero
        // count.
        EXPECT_EQ(SimulatedController::Get().OpenDevices(), 0);
        TAVIPMIXMLConfig::Instance().SetConfigFile(TAVString("TAVIPMIConfig.xml"));
    }
};

} // namespace

// The steps run in order against one library object, so each expectation relies on the values left
// by the step before it.
TEST_F(CommandsTest, LockdownStatusKeepsValuesWhenTheAnswerSaysNothing)
{
    struct Step {
        const char* name;
        Bytes answer; // empty: no answer
        bool locked;
        uint64_t error;
    };
    const Step steps[] = {
        {"locked", response(0x00, {{10, 0x01}}), true, 0},
        {"busy answer keeps the state", {0xC0}, true, 0},
        {"short answer keeps the state", {0x00, 0x00}, true, 0},
        {"unlocked", response(0x00, {{10, 0x00}}), false, 0},
        {"invalid command", {0xC1}, false, 0xC1},
        {"no answer keeps the last values", {}, false, 0xC1},
        {"other code keeps them too", {0xD5}, false, 0xC1},
        {"locked again", response(0x00, {{10, 0x80}}), true, 0},
        {"parameter not supported", {0x05}, false, 0x05},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        // Scripting again resets that request's exchange counter, so every step starts from its
        // own answer.
        SimulatedController::Get().Script(kLockdown, outcome(step.answer));
        IPMILockdownStatus status = getlockdownstatus();
        EXPECT_EQ(status.locked, step.locked);
        EXPECT_EQ(status.lockdown_error, step.error);
    }
    // Seven of the nine steps send the request once and the two steps with 0xC0 and 0xD5 send it
    // five times each: 7 + 10 = 17.
    EXPECT_EQ(SimulatedController::Get().SendCount(kLockdown), 7u + 2u * 5u); // 0xC0 and 0xD5 are sent five times
}

// The status comes from response byte 5, for example response(0x00, {{5, 0x02}}) is 00 00 00 02
// and gives 2; the cases also fix the value expected for each completion code.
TEST_F(CommandsTest, IdentityModuleStatus)
{
    struct Case {
        const char* name;
        Bytes answer;
        int32_t status;
    };
    const Case cases[] = {
        {"string re-brand", response(0x00, {{5, 0x02}}), 2},
        {"status byte taken whole", response(0x00, {{5, 0xFF}}), 255},
        {"answer ends before the status byte", {0x00, 0x00, 0x00}, 0},
        {"completion code 0x01", {0x01}, 0},
        {"completion code 0x03", {0x03}, 0},
        {"invalid command", {0xC1}, 0},
        {"completion code 0x05 means de-brand", {0x05}, 1},
        {"timeout code", {0xC3}, -1},
        {"unexpected code", {0xD4}, -1},
        {"no answer", {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimulatedController::Get().Script(kPMStatus, outcome(c.answer));
        EXPECT_EQ(GetPMStatus(), c.status);
    }
}

TEST_F(CommandsTest, ProductNames)
{
    // Three leading bytes (completion code and two zeros) put the first character of the text at
    // response byte 5.
    auto text_answer = [](const std::string& text) {
        Bytes b = {0x00, 0x00, 0x00};
        b.insert(b.end(), text.begin(), text.end());
        return b;
    };
    // With 250 characters and no zero, the expected text is the whole answer.
    Bytes unterminated = text_answer(std::string(250, 'N'));
    struct Case {
        const char* name;
        Bytes answer;
        std::optional<std::string> text;
    };
    const Case cases[] = {
        {"name", text_answer("PowerServer R1"), "PowerServer R1"},
        {"name ends at the first zero", text_answer(std::string("Ab\0cd", 5)), "Ab"},
        {"zero at byte 5 gives an empty text", text_answer(std::string(1, '\0')), ""},
        {"name up to the end of the buffer", unterminated, std::string(250, 'N')},
        {"answer ends before byte 5", {0x00, 0x00}, std::nullopt},
        {"error code", {0xCB}, std::nullopt},
        {"no answer", {}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimulatedController::Get().Script(kProductName, outcome(c.answer));
        // Both requests get the same answer because both functions are expected to decode it
        // identically.
        SimulatedController::Get().Script(kDefaultProductName, outcome(c.answer));
        EXPECT_EQ(take(GetProductName()), c.text);
        EXPECT_EQ(take(GetDefaultProductName()), c.text);
    }
}

// Bytes 4 and 5 are read as one 16-bit value with byte 4 low and printed as four upper-case hex
// digits: byte 4 = 0xFF and byte 5 = 0x08 give 0x08FF, "08FF".
TEST_F(CommandsTest, DefaultSystemId)
{
    struct Case {
        const char* name;
        Bytes answer;
        std::optional<std::string> text;
    };
    const Case cases[] = {
        {"zero-padded", response(0x00, {{4, 0x0A}, {5, 0x00}}), "000A"},
        {"low byte first, upper case", response(0x00, {{4, 0xFF}, {5, 0x08}}), "08FF"},
        {"all digits used", response(0x00, {{4, 0xcd}, {5, 0xab}}), "ABCD"},
        {"answer ends before byte 5", {0x00, 0x00, 0x0A}, std::nullopt},
        {"error code", {0x80}, std::nullopt},
        {"no answer", {}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimulatedController::Get().Script(kSystemId, outcome(c.answer));
        EXPECT_EQ(take(GetDefaultSystemID()), c.text);
    }
}

// Only byte 8 values 0x60 to 0x62 count as seventeenth generation, and only under completion code
// 0x00; 0x5F and 0x63 are the boundary cases on either side.
TEST_F(CommandsTest, SeventeenthGenerationTest)
{
    struct Case {
        Bytes answer;
        bool is17G;
    };
    const Case cases[] = {
        {response(0x00, {{8, 0x5F}}), false},
        {response(0x00, {{8, 0x60}}), true},
        {response(0x00, {{8, 0x61}}), true},
        {response(0x00, {{8, 0x62}}), true},
        {response(0x00, {{8, 0x63}}), false},
        {response(0xC1, {{8, 0x60}}), false},
        {{0x00, 0x00}, false},
        {{}, false},
    };
    for (const Case& c : cases) {
        // The cases carry no names, so the printed answer bytes identify a failing case.
        SCOPED_TRACE(::testing::PrintToString(c.answer));
        SimulatedController::Get().Script(kGeneration, outcome(c.answer));
        EXPECT_EQ(check_is_system_17G(), c.is17G);
    }
}

TEST_F(CommandsTest, ColdResetReportsTransportOnly)
{
    SimulatedController::Get().Reply(kColdReset, {0xC1});
    EXPECT_TRUE(send_halvar_reset_cmd()); // the completion code is not examined
    // One exchange with no events: the request is sent but never answered, and the function is
    // then expected to report failure.
    SimulatedController::Get().Script(kColdReset, {{}});
    EXPECT_FALSE(send_halvar_reset_cmd());
}

// Bytes 5 and 6 of the begin answer form a handle; only when both are non-zero are the end request
// (0x23) and the close request (0x01) sent with that handle, with one three-second pause. In every
// case the function is expected to return null.
TEST_F(CommandsTest, BrandInformationPathOpensAndClosesTheSession)
{
    struct Case {
        const char* name;
        Bytes answer;
        std::vector<Bytes> sent;
        size_t pauses; // of three seconds
    };
    const Case cases[] = {
        {"handle 05 12",
         response(0x00, {{5, 0x05}, {6, 0x12}}),
         {kBeginSecureUpdate,
          {0x30, 0xA2, 0x23, 0x05, 0x12, 0x00, 0x00, 0x00, 0x00},
          {0x30, 0xA2, 0x01, 0x05, 0x12, 0x00, 0x00}},
         1},
        {"handle 00 12 sends no end request", response(0x00, {{5, 0x00}, {6, 0x12}}), {kBeginSecureUpdate}, 0},
        {"handle 05 00 sends no end request", response(0x00, {{5, 0x05}, {6, 0x00}}), {kBeginSecureUpdate}, 0},
        {"begin refused",
         response(0xD5, {{5, 0x05}, {6, 0x12}}),
         {kBeginSecureUpdate, kBeginSecureUpdate, kBeginSecureUpdate, kBeginSecureUpdate, kBeginSecureUpdate},
         0},
        {"no answer", {}, {kBeginSecureUpdate}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the send log and the calls file, so SentBytes and Sleeps cover this case alone.
        reset_all();
        SimulatedController::Get().Script(kBeginSecureUpdate, outcome(c.answer));
        EXPECT_EQ(GetBrandInformationPath(), nullptr);
        EXPECT_EQ(SimulatedController::Get().SentBytes(), c.sent);
        size_t pauses = 0;
        // Only pauses of exactly 3000 ms are counted; sleeps of any other length are ignored.
        for (const std::string& s : HostStubs::Get().Sleeps())
            pauses += s == "sleep 3000";
        EXPECT_EQ(pauses, c.pauses);
    }
}

// Both calls are expected to return the transport result: 0 when the request was sent, even though
// 0xC1 came back, and 320 when no answer arrived; a null handle gives a non-zero value.
TEST_F(CommandsTest, SecureUpdateRequestsReturnTheTransportResult)
{
    const uint8_t handle[2] = {0x01, 0x02};
    SimulatedController::Get().Reply({0x30, 0xA2, 0x23, 0x01, 0x02, 0x00, 0x00, 0x00, 0x00}, {0xC1});
    EXPECT_EQ(EndSecureUpdate(handle), 0u);
    SimulatedController::Get().Script({0x30, 0xA2, 0x01, 0x01, 0x02, 0x00, 0x00}, {{}});
    EXPECT_EQ(CloseKestoSession(handle), 320u);
    EXPECT_NE(EndSecureUpdate(nullptr), 0u);
    EXPECT_NE(CloseKestoSession(nullptr), 0u);
}

// Runs without the fixture, because it drives initialisation and release itself, including the
// failing cases.
TEST(CommandsLifecycleTest, InitialiseReleaseAndStartAgain)
{
    reset_all();
    TAVIPMIXMLConfig::Instance().SetConfigFile(TAVString("/nonexistent/TAVIPMIConfig.xml"));
    EXPECT_EQ(ReleaseIPMILibrary(), 1); // nothing to release

    // No device: initialisation fails after the five passes and requests send nothing.
    SimulatedController::Get().SetPresentPaths({});
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(InitIPMILibrary());
    ::testing::internal::GetCapturedStderr();
    // Kernel modules missing and not loadable: fails before any device is tried.
    reset_all();
    // No module is listed and every modprobe fails, so no device open may be attempted at all.
    HostStubs::Get().SetLoadedModules({});
    HostStubs::Get().SetFailingLoads({"ipmi_msghandler", "ipmi_devintf", "ipmi_si"});
    EXPECT_FALSE(InitIPMILibrary());
    EXPECT_TRUE(SimulatedController::Get().Opens().empty());

    // The object left behind by the failures serves the next successful start.
    reset_all();
    EXPECT_TRUE(InitIPMILibrary());
    SimulatedController::Get().Reply(kPMStatus, response(0x00, {{5, 0x04}}));
    EXPECT_EQ(GetPMStatus(), 4);
    EXPECT_EQ(ReleaseIPMILibrary(), 1);
    EXPECT_EQ(SimulatedController::Get().OpenDevices(), 0);

    // Without a library object the request functions answer their failure values.
    EXPECT_EQ(GetPMStatus(), 0);
    EXPECT_EQ(take(GetProductName()), std::nullopt);
    EXPECT_FALSE(send_halvar_reset_cmd());
    // The one recorded send is the status request made while the library was running; the three
    // calls made after release send nothing.
    EXPECT_EQ(SimulatedController::Get().Sent().size(), 1u);

    // A new start opens the device again.
    EXPECT_TRUE(InitIPMILibrary());
    // The device opened by the new start is counted again until the release that follows.
    EXPECT_EQ(SimulatedController::Get().OpenDevices(), 1);
    EXPECT_EQ(ReleaseIPMILibrary(), 1);
    TAVIPMIXMLConfig::Instance().SetConfigFile(TAVString("TAVIPMIConfig.xml"));
}
