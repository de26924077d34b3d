// The IPMI transport through the simulated controller: device search, the
// receive loop, completion-code retries, settings, kernel modules, sessions.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "qr_tavipmi/DriverManager.h"
#include "qr_tavipmi/IPMIDevice.h"
#include "qr_tavipmi/IPMIProcessor.h"
#include "qr_tavipmi/TAVIPMIInterfaceImpl.h"
#include "qr_tavipmi/TAVIPMIXMLConfig.h"
#include "simulated_controller.h"
#include "temp_dir.h"

using namespace ipmisim;

namespace
{

// The request every test sends unless it scripts its own; answers to it come back behind the two
// bytes 0x07 0x01, with the completion code at response byte 2.
const Bytes kGetDeviceId = {0x06, 0x01};

// Builds a value-initialized record, so the response buffer starts zeroed. It copies the request
// bytes in and sets the response length the caller offers. Thirty-two bytes is enough for every
// scripted answer here, and settings stays null unless a test passes its own.
IPMIRequestRecord make_record(const Bytes& request, uint32_t responseLength = 32, IPMISettings* settings = nullptr)
{
    IPMIRequestRecord record{};
    std::copy(request.begin(), request.end(), record.request);
    record.request_length = static_cast<uint32_t>(request.size());
    record.response_length = responseLength;
    record.settings = settings;
    return record;
}

Bytes response_bytes(const IPMIRequestRecord& record)
{
    // Reads back as many bytes as the record's response length claims, clamped to kIPMIBufferSize
    // so an oversized length cannot read past the array. On a failed exchange the length stays at
    // the 32 the caller offered, which is why those cases expect 32 bytes.
    return Bytes(record.response, record.response + std::min<uint32_t>(record.response_length, kIPMIBufferSize));
}

std::vector<std::string> repeat(const std::string& line, size_t n)
{
    // Expected entries of the host stubs' sleep log, one per pause; for example, repeat("sleep
    // 50", 2) stands for two 50 ms retry pauses.
    return std::vector<std::string>(n, line);
}

class TransportTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // Clears the simulated controller and the host stubs so that scripts, logs and open counts
        // from an earlier test cannot leak in.
        reset_all();
        // Points the process-wide settings file at a path in the fresh folder that the fixture
        // never writes, so the retry defaults apply unless a case writes its own file there.
        TAVIPMIXMLConfig::Instance().SetConfigFile(TAVString(folder.file("TAVIPMIConfig.xml")));
        // Created here but not initialized; several tests call IPMIRequest directly, which opens
        // the calling thread's device on first use.
        ipmi = std::make_unique<TAVIPMIInterfaceImpl>();
    }
    void TearDown() override
    {
        // Release closes the calling thread's session, and destroying the object closes any
        // sessions left by other threads, so the count of open devices must be back at zero.
        ipmi->Release();
        ipmi.reset();
        EXPECT_EQ(SimulatedController::Get().OpenDevices(), 0);
        // Restores the default config file name, because the config singleton outlives the
        // fixture.
        TAVIPMIXMLConfig::Instance().SetConfigFile(TAVString("TAVIPMIConfig.xml"));
    }

    testsupport::TempDir folder;
    // Held by pointer so SessionsBelongToThreads can destroy it mid-test to close lingering
    // sessions and then replace it for TearDown.
    std::unique_ptr<TAVIPMIInterfaceImpl> ipmi;
};

} // namespace

TEST(IPMITraceTest, FormatsRequestAndResponseBytes)
{
    // Offers four response bytes, so the trace prints exactly the four written below.
    IPMIRequestRecord record = make_record(kGetDeviceId, 4);
    const uint8_t answer[] = {0x07, 0x01, 0x00, 0x20};
    std::memcpy(record.response, answer, sizeof answer);
    // Each byte prints as five characters: a space, then 0x and two hex digits.
    EXPECT_EQ(FormatIPMITrace(record), "\nIPMI Request :  0x06 0x01      IPMI Response :   0x07 0x01 0x00 0x20\n");

    // Raising the request length to 3 brings in the third byte, printed in lower case as 0xab, and
    // a response length of 0 leaves the response part empty.
    record.request[2] = 0xAB;
    record.request_length = 3;
    record.response_length = 0;
    EXPECT_EQ(FormatIPMITrace(record), "\nIPMI Request :  0x06 0x01 0xab      IPMI Response :  \n");

    // Lengths past the buffer stop at its end.
    record.request_length = 100000;
    record.response_length = 100000;
    std::string text = FormatIPMITrace(record);
    // Both lengths clamp at 255 bytes, so the text is the empty frame plus 2 × 255 × 5 = 2550
    // characters for the request and response bytes.
    EXPECT_EQ(text.size(), std::string("\nIPMI Request :       IPMI Response :  \n").size() + 2 * 255 * 5);
}

TEST_F(TransportTest, AnsweredRequestStoresResponseAndLength)
{
    // Reply scripts the controller's answer to this exact request: 0x00 is its completion code,
    // and the two bytes after it are data.
    SimulatedController::Get().Reply(kGetDeviceId, {0x00, 0x20, 0x81});
    ASSERT_EQ(ipmi->Initialize(nullptr), 0u);
    IPMIRequestRecord record = make_record(kGetDeviceId);
    EXPECT_EQ(ipmi->IPMIRequest(&record), 0u);
    // The record holds the two-byte prefix 0x07 0x01 plus the three answered bytes, so the offered
    // 32 shrinks to 2 + 3 = 5.
    EXPECT_EQ(record.response_length, 5u);
    EXPECT_EQ(response_bytes(record), (Bytes{0x07, 0x01, 0x00, 0x20, 0x81}));
    // One exchange and no retry, because a 0x00 completion code ends the request at the first
    // send.
    EXPECT_EQ(SimulatedController::Get().SentBytes(), (std::vector<Bytes>{kGetDeviceId}));
    // Each receive waits at most 20 s and 60 us.
    auto waits = SimulatedController::Get().WaitTimeouts();
    ASSERT_EQ(waits.size(), 1u);
    EXPECT_EQ(waits[0].tv_sec, 20);
    EXPECT_EQ(waits[0].tv_usec, 60);
}

TEST_F(TransportTest, RejectsMissingOrMalformedRecords)
{
    ASSERT_EQ(ipmi->Initialize(nullptr), 0u);
    // A null record is refused with 257 before any device work is done.
    EXPECT_EQ(ipmi->IPMIRequest(nullptr), 257u);
    // Lengths 0 and 1 cannot hold both request bytes, and 256 is past the 255 bytes the trace test
    // shows a request holds; each is refused with the same 257.
    for (uint32_t length : {0u, 1u, 256u}) {
        SCOPED_TRACE(length);
        IPMIRequestRecord record = make_record(kGetDeviceId);
        record.request_length = length;
        EXPECT_EQ(ipmi->IPMIRequest(&record), 257u);
    }
    // Validation happens before sending, so none of the four rejected calls reached the
    // controller.
    EXPECT_TRUE(SimulatedController::Get().Sent().empty());
}

TEST_F(TransportTest, CompletionCodesDecideRetries)
{
    struct Case {
        const char* name;
        // One entry per send; a single entry keeps answering every later send, as the five sends
        // of 0xC3 show.
        std::vector<std::vector<Event>> exchanges;
        size_t sends;
        size_t pauses; // of 50 ms
        // The completion code left at response byte 2 when the loop stops.
        uint8_t finalCode;
    };
    // Traced against the defaults of five sends and 50 ms. A retried code costs one pause after
    // each send, including the last, so 0xC3 gives five sends and five pauses. A code that ends
    // the loop, such as 0xC1, 0xC9 or the 0x10 that follows 0xC6, adds no pause.
    const Case cases[] = {
        {"timeout code retried five times", {{answer_code(0xC3)}}, 5, 5, 0xC3},
        {"invalid command returned at once", {{answer_code(0xC1)}}, 1, 0, 0xC1},
        {"busy then success", {{answer_code(0xC0)}, {answer_code(0x00)}}, 2, 1, 0x00},
        {"unlisted code retried", {{answer_code(0xFF)}}, 5, 5, 0xFF},
        {"parameter out of range is final", {{answer_code(0xC9)}}, 1, 0, 0xC9},
        {"request data truncated is final", {{answer_code(0xC6)}, {answer_code(0x10)}}, 2, 1, 0x10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a clean controller script and sleep log but reuses the fixture's
        // interface.
        reset_all();
        SimulatedController::Get().Script(kGetDeviceId, c.exchanges);
        IPMIRequestRecord record = make_record(kGetDeviceId);
        // IPMIRequest returns 0 whatever the final completion code is, so the caller must read
        // response byte 2 to learn the outcome.
        EXPECT_EQ(ipmi->IPMIRequest(&record), 0u);
        EXPECT_EQ(SimulatedController::Get().SendCount(kGetDeviceId), c.sends);
        EXPECT_EQ(HostStubs::Get().Sleeps(), repeat("sleep 50", c.pauses));
        EXPECT_EQ(record.response[2], c.finalCode);
    }
}

TEST_F(TransportTest, TimeoutCodeIsResentFiftyMillisecondsApart)
{
    // Makes the stubbed sleep actually wait, so the send timestamps show real gaps between
    // retries.
    HostStubs::Get().SetRealSleep(true);
    SimulatedController::Get().Script(kGetDeviceId, {{answer_code(0xC3)}});
    IPMIRequestRecord record = make_record(kGetDeviceId);
    EXPECT_EQ(ipmi->IPMIRequest(&record), 0u);
    auto sent = SimulatedController::Get().Sent();
    ASSERT_EQ(sent.size(), 5u);
    // Each resend comes at least the 50 ms default interval after the one before it.
    for (size_t i = 1; i < sent.size(); ++i)
        EXPECT_GE(sent[i].when - sent[i - 1].when, std::chrono::milliseconds(50));
    // The whole request goes out again, with a fresh message id each time.
    EXPECT_NE(sent[0].msgid, sent[1].msgid);
}

TEST_F(TransportTest, ReceiveLoopOutcomes)
{
    struct Case {
        const char* name;
        // What the driver side does after the single send; one event is used up per receive
        // attempt.
        std::vector<Event> events;
        uint32_t result;
        // Receive attempts made, counted by the wait timeouts the device recorded.
        size_t waits;
        size_t pauses;
        Bytes response; // bytes 0..2 and beyond, as the record holds them afterwards
    };
    // The prefix 0x07 0x01, completion code 0x00 and the answered data byte 0x55.
    const Bytes ok = {0x07, 0x01, 0x00, 0x55};
    // Traced with five receive attempts. An answer to another message costs an attempt but no
    // pause. Silence, a failed wait or a receive error each cost an attempt and one 50 ms pause.
    // Five used-up attempts return 320 with the response left zeroed. An answer too large for the
    // buffer ends the loop at the first attempt, returning 320 with 0x10 written at byte 2.
    const Case cases[] = {
        {"stray answer skipped without a pause", {stray({0x00, 0x99}), answer({0x00, 0x55})}, 0, 2, 0, ok},
        {"stray answers use up the attempts",
         {stray({0x00}), stray({0x00}), stray({0x00}), stray({0x00}), stray({0x00}), answer({0x00})},
         320,
         5,
         0,
         Bytes(32, 0x00)},
        {"silence then answer", {silence(), silence(), answer({0x00, 0x55})}, 0, 3, 2, ok},
        {"wait failure then answer", {wait_failure(), answer({0x00, 0x55})}, 0, 2, 1, ok},
        {"no answer at all", {}, 320, 5, 5, Bytes(32, 0x00)},
        {"receive error then answer", {receive_error(EIO), answer({0x00, 0x55})}, 0, 2, 1, ok},
        {"answer too long for the buffer",
         {receive_error(EMSGSIZE, {0x00, 0x55})},
         320,
         1,
         0,
         [] {
             Bytes b(32, 0x00);
             b[0] = 0x07;
             b[1] = 0x01;
             b[2] = 0x10;
             return b;
         }()},
        {"oversized answer from the driver",
         {answer(Bytes(300, 0x00))},
         320,
         1,
         0,
         [] {
             Bytes b(32, 0x00);
             b[0] = 0x07;
             b[1] = 0x01;
             b[2] = 0x10;
             return b;
         }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset_all();
        SimulatedController::Get().Script(kGetDeviceId, {c.events});
        IPMIRequestRecord record = make_record(kGetDeviceId);
        EXPECT_EQ(ipmi->IPMIRequest(&record), c.result);
        EXPECT_EQ(SimulatedController::Get().Sent().size(), 1u); // attempts only repeat the receive
        EXPECT_EQ(SimulatedController::Get().WaitTimeouts().size(), c.waits);
        EXPECT_EQ(HostStubs::Get().Sleeps(), repeat("sleep 50", c.pauses));
        EXPECT_EQ(response_bytes(record), c.response);
    }
}

TEST_F(TransportTest, LongestAnswerFillsTheBuffer)
{
    // 253 answer bytes plus the two-byte prefix make 255, which fills the response buffer.
    Bytes longest(253, 0x5A);
    // Completion code 0x00, so this single answer is accepted without retries.
    longest[0] = 0x00;
    SimulatedController::Get().Reply(kGetDeviceId, longest);
    IPMIRequestRecord record = make_record(kGetDeviceId);
    EXPECT_EQ(ipmi->IPMIRequest(&record), 0u);
    // The length covers the whole buffer, and the last byte at index 254 is answer data, so
    // nothing is cut off at the edge.
    EXPECT_EQ(record.response_length, 255u);
    EXPECT_EQ(record.response[254], 0x5A);
}

TEST_F(TransportTest, FailedSendSetsCompletionCodeOne)
{
    // The simulated device rejects the send of this request with EINVAL.
    SimulatedController::Get().FailSend(kGetDeviceId, EINVAL);
    IPMIRequestRecord record = make_record(kGetDeviceId);
    record.response[5] = 0xEE; // the wrapper clears the old response
    // A failed send returns 320 at once, writes completion code 0x01 into byte 2 and leaves the
    // rest of the cleared response at zero.
    EXPECT_EQ(ipmi->IPMIRequest(&record), 320u);
    EXPECT_EQ(record.response[2], 0x01);
    EXPECT_EQ(record.response[5], 0x00);
    // No receive is attempted after a failed send.
    EXPECT_TRUE(SimulatedController::Get().WaitTimeouts().empty());
}

TEST_F(TransportTest, DeviceSearchOverThreePathsAndFivePasses)
{
    struct Case {
        const char* name;
        std::set<std::string> present;
        uint32_t result;
        std::vector<std::string> opens;
        size_t pauses; // of one second
    };
    // Suffix the simulator appends to each open it refuses, giving the errno it returned.
    const std::string absent = " errno 2";
    // Paths are tried in the order /dev/ipmi0, /dev/ipmi/0, /dev/ipmidev/0, and the first that
    // opens wins. When none opens, the search makes five passes with a one-second pause after
    // each, which gives 15 refused opens and 5 pauses, and then fails with 257.
    const Case cases[] = {
        {"first path", {"/dev/ipmi0", "/dev/ipmi/0"}, 0, {"open /dev/ipmi0 ok"}, 0},
        {"second path in the first pass", {"/dev/ipmi/0"}, 0, {"open /dev/ipmi0" + absent, "open /dev/ipmi/0 ok"}, 0},
        {"third path",
         {"/dev/ipmidev/0"},
         0,
         {"open /dev/ipmi0" + absent, "open /dev/ipmi/0" + absent, "open /dev/ipmidev/0 ok"},
         0},
        {"no device",
         {},
         257,
         [&] {
             std::vector<std::string> v;
             for (int pass = 0; pass < 5; ++pass)
                 for (const char* p : {"/dev/ipmi0", "/dev/ipmi/0", "/dev/ipmidev/0"})
                     v.push_back(std::string("open ") + p + absent);
             return v;
         }(),
         5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset_all();
        SimulatedController::Get().SetPresentPaths(c.present);
        // A fresh interface, so Initialize runs its device search against this case's paths.
        TAVIPMIInterfaceImpl fresh;
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(fresh.Initialize(nullptr), c.result);
        std::string err = ::testing::internal::GetCapturedStderr();
        // Only a failed search writes to stderr.
        EXPECT_EQ(err, c.result == 0 ? "" : "Can't open IPMI device\n");
        EXPECT_EQ(SimulatedController::Get().Opens(), c.opens);
        EXPECT_EQ(HostStubs::Get().Sleeps(), repeat("sleep 1000", c.pauses));
        // Closes the opened device, which TearDown's count of open devices relies on.
        fresh.Release();
    }
}

TEST_F(TransportTest, RequestWithoutDeviceAnswersCompletionCodeOne)
{
    // No device path exists, so the search in Initialize fails.
    SimulatedController::Get().SetPresentPaths({});
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(ipmi->Initialize(nullptr), 257u);
    IPMIRequestRecord record = make_record(kGetDeviceId);
    // The request finds no device either: it returns 320 with completion code 0x01 and sends
    // nothing.
    EXPECT_EQ(ipmi->IPMIRequest(&record), 320u);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(record.response[2], 0x01);
    EXPECT_TRUE(SimulatedController::Get().Sent().empty());
}

TEST_F(TransportTest, SettingsFromFileCallerAndDefaults)
{
    // The file's Default device and Default settings set two sends with 10 ms between them.
    const std::string fileRetryTwo = "<TAVConfig><Device name=\"Default\"><Settings name=\"Default\">"
                                     "<RetryCount>2</RetryCount><RetryInterval>10</RetryInterval>"
                                     "</Settings></Device></TAVConfig>";
    struct Case {
        const char* name;
        std::string file; // empty: no settings file
        // Whether the record carries the caller's settings (3 sends, 7 ms).
        bool callerSettings;
        // Whether Initialize receives its own settings (4 sends, 9 ms).
        bool initSettings;
        size_t sends;
        // The sleep entry expected after every send.
        std::string pause;
    };
    // A readable file wins over both other sources, and either the caller's or Initialize's
    // settings replace the defaults of 5 and 50. A file without a RetryInterval keeps the 50 ms
    // default. In the file, only name attributes and the RetryCount and RetryInterval elements
    // count, not the tag names around them. The first device and settings named exactly Default
    // are used, along with the first RetryCount inside them, so the count is 3 rather than 1 or 4.
    const Case cases[] = {
        {"file wins over the caller", fileRetryTwo, true, false, 2, "sleep 10"},
        {"file wins over Initialize settings", fileRetryTwo, false, true, 2, "sleep 10"},
        {"caller settings without a file", "", true, false, 3, "sleep 7"},
        {"Initialize settings become the defaults", "", false, true, 4, "sleep 9"},
        {"plain defaults", "", false, false, 5, "sleep 50"},
        {"node names are matched exactly",
         "<r><d name=\"default\"><s name=\"Default\"><RetryCount>2</RetryCount></s></d></r>", false, false, 5,
         "sleep 50"},
        {"first Default nodes win",
         "<r><x/><d name=\"Default\"><s name=\"Other\"><RetryCount>1</RetryCount></s>"
         "<s name=\"Default\"><RetryCount>3</RetryCount><RetryCount>4</RetryCount></s></d>"
         "<d name=\"Default\"><s name=\"Default\"><RetryCount>1</RetryCount></s></d></r>",
         false, false, 3, "sleep 50"},
        {"unparsable file falls back", "<r><d name=\"Default\">", true, false, 3, "sleep 7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset_all();
        std::string path = folder.file("settings.xml");
        // Removes the previous case's file so that cases without one really have none.
        std::filesystem::remove(path);
        if (!c.file.empty())
            folder.write("settings.xml", c.file);
        TAVIPMIXMLConfig::Instance().SetConfigFile(TAVString(path));
        IPMISettings initSettings;
        initSettings.RetryCount = 4;
        initSettings.RetryInterval = 9;
        TAVIPMIInterfaceImpl fresh;
        // A fresh interface per case, so Initialize settings from one case cannot carry into the
        // next.
        ASSERT_EQ(fresh.Initialize(c.initSettings ? &initSettings : nullptr), 0u);

        // 0xC3 is retried until the count runs out, so the send count shows which retry count is
        // in force.
        SimulatedController::Get().Script(kGetDeviceId, {{answer_code(0xC3)}});
        IPMISettings callerSettings;
        callerSettings.RetryCount = 3;
        callerSettings.RetryInterval = 7;
        // Non-zero polling fields, so the test can see the library zero them.
        callerSettings.pollingMarker = -1;
        callerSettings.reserved = 77;
        IPMIRequestRecord record = make_record(kGetDeviceId, 32, c.callerSettings ? &callerSettings : nullptr);
        EXPECT_EQ(fresh.IPMIRequest(&record), 0u);
        EXPECT_EQ(SimulatedController::Get().SendCount(kGetDeviceId), c.sends);
        EXPECT_EQ(HostStubs::Get().Sleeps(), repeat(c.pause, c.sends));
        // The caller keeps its own settings pointer, with the polling fields cleared.
        EXPECT_EQ(record.settings, c.callerSettings ? &callerSettings : nullptr);
        if (c.callerSettings) {
            EXPECT_EQ(callerSettings.pollingMarker, 0);
            EXPECT_EQ(callerSettings.reserved, 0u);
        }
        fresh.Release();
    }
}

TEST_F(TransportTest, KernelModulesLoadedOnlyWhenMissingAndUnloadedAfterwards)
{
    struct Case {
        const char* name;
        std::vector<std::string> loaded;
        // Modules whose modprobe the stubs make fail.
        std::vector<std::string> failing;
        uint32_t result;
        // Host commands in the order the stubs saw them during Initialize.
        std::vector<std::string> calls;
    };
    // Each of the three modules is checked with lsmod, and each missing one gets a modprobe in
    // order. Every module that was missing, whether its load worked or not, is then removed in
    // reverse order, with a 3000 ms pause before each rmmod. A failed ipmi_si load alone still
    // gives 0, while Initialize returns 1 when every load fails.
    const Case cases[] = {
        {"all three loaded", {"ipmi_msghandler", "ipmi_devintf", "ipmi_si"}, {}, 0, {"lsmod", "lsmod", "lsmod"}},
        {"only ipmi_si missing and its load fails",
         {"ipmi_msghandler", "ipmi_devintf"},
         {"ipmi_si"},
         0,
         {"lsmod", "lsmod", "lsmod", "modprobe ipmi_si", "sleep 3000", "rmmod ipmi_si"}},
        {"none loaded, all load",
         {},
         {},
         0,
         {"lsmod", "lsmod", "lsmod", "modprobe ipmi_msghandler", "modprobe ipmi_devintf", "modprobe ipmi_si",
          "sleep 3000", "rmmod ipmi_si", "sleep 3000", "rmmod ipmi_devintf", "sleep 3000", "rmmod ipmi_msghandler"}},
        {"none loaded, none loads",
         {},
         {"ipmi_msghandler", "ipmi_devintf", "ipmi_si"},
         1,
         {"lsmod", "lsmod", "lsmod", "modprobe ipmi_msghandler", "modprobe ipmi_devintf", "modprobe ipmi_si",
          "sleep 3000", "rmmod ipmi_si", "sleep 3000", "rmmod ipmi_devintf", "sleep 3000", "rmmod ipmi_msghandler"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset_all();
        HostStubs::Get().SetLoadedModules(c.loaded);
        HostStubs::Get().SetFailingLoads(c.failing);
        TAVIPMIInterfaceImpl fresh;
        EXPECT_EQ(fresh.Initialize(nullptr), c.result);
        EXPECT_EQ(HostStubs::Get().Calls(), c.calls);
        // Without modules no device is even tried.
        EXPECT_EQ(SimulatedController::Get().Opens().empty(), c.result != 0);
        fresh.Release();
    }
}

TEST_F(TransportTest, ESXHostsSkipTheModuleCommands)
{
    // Keeps the operating system type given to it, because Detect is overridden to do nothing.
    class FixedOS final : public TAVOperatingSystemVersion
    {
      public:
        explicit FixedOS(uint32_t type) { osType_ = type; }
        void Detect() override {}
    };
    for (uint32_t type : {TAVOperatingSystemVersion::kVMwareESX, TAVOperatingSystemVersion::kVMwareESXi}) {
        SCOPED_TRACE(type);
        reset_all();
        // Nothing is loaded, so any module check would show up as host commands.
        HostStubs::Get().SetLoadedModules({});
        // Every interface built from here on reports this ESX type.
        SetIPMIOperatingSystemForTests([type] { return std::make_unique<FixedOS>(type); });
        TAVIPMIInterfaceImpl fresh;
        EXPECT_EQ(fresh.Initialize(nullptr), 0u);
        // Not even lsmod is run, and the device still opens.
        EXPECT_TRUE(HostStubs::Get().Calls().empty());
        EXPECT_EQ(SimulatedController::Get().OpenDevices(), 1);
        fresh.Release();
    }
    // Restores normal operating system detection for the tests that follow.
    SetIPMIOperatingSystemForTests({});
}

TEST_F(TransportTest, SessionsBelongToThreads)
{
    // Initialize opens a device for the calling thread.
    ASSERT_EQ(ipmi->Initialize(nullptr), 0u);
    EXPECT_EQ(SimulatedController::Get().OpenDevices(), 1);
    std::thread other([&] {
        IPMIRequestRecord record = make_record(kGetDeviceId);
        EXPECT_EQ(ipmi->IPMIRequest(&record), 0u); // opens its own device on first use
        EXPECT_EQ(SimulatedController::Get().OpenDevices(), 2);
        // Releases only this thread's session.
        ipmi->Release();
    });
    other.join();
    // Back to the main thread's single device.
    EXPECT_EQ(SimulatedController::Get().OpenDevices(), 1);
    // The other thread's session is gone; this one still works.
    IPMIRequestRecord record = make_record(kGetDeviceId);
    EXPECT_EQ(ipmi->IPMIRequest(&record), 0u);
    // Only two opens in all, because the main thread kept its first session instead of opening
    // again.
    EXPECT_EQ(SimulatedController::Get().Opens().size(), 2u);

    // A thread that never releases is cleaned up with the interface object.
    std::thread lingering([&] {
        IPMIRequestRecord r = make_record(kGetDeviceId);
        ipmi->IPMIRequest(&r);
    });
    lingering.join();
    // The finished thread's device is still open, since that thread never released it.
    EXPECT_EQ(SimulatedController::Get().OpenDevices(), 2);
    // Destroying the interface closes every thread's session.
    ipmi.reset();
    EXPECT_EQ(SimulatedController::Get().OpenDevices(), 0);
    // A new object, so TearDown has something to release.
    ipmi = std::make_unique<TAVIPMIInterfaceImpl>();
}

TEST_F(TransportTest, ConcurrentThreadsGetTheirOwnAnswers)
{
    constexpr int kThreads = 8;
    constexpr int kRequests = 40;
    for (int t = 0; t < kThreads; ++t)
        SimulatedController::Get().Reply({0x30, 0x01, static_cast<uint8_t>(t)}, {0x00, static_cast<uint8_t>(t)});
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRequests; ++i) {
                IPMIRequestRecord record = make_record({0x30, 0x01, static_cast<uint8_t>(t)});
                // A correct answer is the two-byte prefix, completion code 0x00 and t: four bytes,
                // with t at index 3.
                if (ipmi->IPMIRequest(&record) != 0 || record.response[3] != t || record.response_length != 4)
                    ++wrong;
            }
            ipmi->Release();
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
    // 8 × 40 = 320 sends, none repeated.
    EXPECT_EQ(SimulatedController::Get().Sent().size(), static_cast<size_t>(kThreads * kRequests));
    // Each thread released its own session before ending.
    EXPECT_EQ(SimulatedController::Get().OpenDevices(), 0);
}

TEST_F(TransportTest, LinuxDeviceOverAPlainFileFailsTheSend)
{
    // The real port, pointed at files of a temporary folder: the open works,
    // the driver ioctl does not, and that is reported as a failed send.
    std::string file = folder.write("fake-ipmi", "");
    // Without the simulated factory, the library uses its real Linux device.
    SetIPMIDeviceFactoryForTests({});
    // Only the middle path exists, as an empty regular file, so the search opens it on the second
    // try.
    SetIPMIDevicePathsForTests({folder.file("missing"), file, folder.file("missing2")});
    {
        TAVIPMIInterfaceImpl real;
        EXPECT_EQ(real.Initialize(nullptr), 0u);
        IPMIRequestRecord record = make_record(kGetDeviceId);
        // The driver ioctl fails on a plain file, and this is reported as a failed send: 320 and
        // completion code 0x01.
        EXPECT_EQ(real.IPMIRequest(&record), 320u);
        EXPECT_EQ(record.response[2], 0x01);
        real.Release();
    }
    SetIPMIDevicePathsForTests({"", "", ""});
    // Puts the simulated device back for the tests that follow.
    SetIPMIDeviceFactoryForTests([] { return MakeSimulatedDevice(); });
}

TEST_F(TransportTest, DiagnosticLogCarriesTheTrace)
{
    // The library's log is process-wide and stays open, so this runs in a child.
    testsupport::TempDir work;
    // An empty kitdebuglog in the child's working folder; the library's log is then looked for in
    // the same folder.
    work.write("kitdebuglog", "");
    // Scripted in the parent; the forked child inherits the simulated controller's state.
    SimulatedController::Get().Reply(kGetDeviceId, {0x00, 0x20});
    pid_t pid = ::fork();
    // The child ends with std::_Exit, so no test-framework or static teardown runs in it, and the
    // codes 2, 3 and 4 tell which step failed.
    if (pid == 0) {
        if (::chdir(work.file("").c_str()) != 0)
            std::_Exit(2);
        TAVIPMIInterfaceImpl local;
        if (local.Initialize(nullptr) != 0)
            std::_Exit(3);
        // Four bytes are offered, so the trace before the exchange lists four zeroed response
        // bytes.
        IPMIRequestRecord record = make_record(kGetDeviceId, 4);
        std::_Exit(local.IPMIRequest(&record) == 0 ? 0 : 4);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    // Only a clean exit with 0 means the child's request succeeded before the log is read.
    ASSERT_EQ(WEXITSTATUS(status), 0);
    std::ifstream in(work.file("tavipmi.log"));
    std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(log.find("Started Logging for TAVIPMI Library\n"), std::string::npos);
    // Before the exchange (expected length, cleared response) and after it.
    EXPECT_NE(log.find(" \nIPMI Request :  0x06 0x01      IPMI Response :   0x00 0x00 0x00 0x00\n"), std::string::npos);
    // After the exchange, the same four bytes hold the prefix, completion code 0x00 and 0x20.
    EXPECT_NE(log.find(" \nIPMI Request :  0x06 0x01      IPMI Response :   0x07 0x01 0x00 0x20\n"), std::string::npos);
    EXPECT_NE(log.find("Got IPMI return code as 0 and number of retries left are 0 out of 5\n"), std::string::npos);
}
