/*
 * Tests the framework CLI's interactive steps. classify_answer cuts a line at its first CR or LF
 * and then matches it exactly. read_answer reads lines from a descriptor, prints "Invalid input."
 * to a FILE* for each bad line, and stops right after the answer line, treating end of input as
 * no. Other tests check the device list, update entry and release note texts.
 */
#include "qr_selfextractable/view/framework_cli/interactive_steps.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace
{

TEST(InteractiveAnswers, AreComparedExactlyAfterCuttingTheLine)
{
    // The cut happens at the first \r or \n, so "no\rjunk\n" is "no", while "\ny" cuts to an
    // empty, invalid line. Case and surrounding spaces must match exactly.
    struct Case {
        const char* line;
        Answer expected;
    } cases[] = {
        {"Y", Answer::Yes},      {"Yes", Answer::Yes},    {"y", Answer::Yes},         {"yes", Answer::Yes},
        {"N", Answer::No},       {"No", Answer::No},      {"n", Answer::No},          {"no", Answer::No},
        {"y\n", Answer::Yes},    {"y\r\n", Answer::Yes},  {"no\rjunk\n", Answer::No}, {"YES", Answer::Invalid},
        {" y", Answer::Invalid}, {"y ", Answer::Invalid}, {"", Answer::Invalid},      {"\n", Answer::Invalid},
        {"ye", Answer::Invalid}, {"nO", Answer::Invalid}, {"\ny", Answer::Invalid},   {"yes\n\n", Answer::Yes},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "line [" << c.line << "]");
        EXPECT_EQ(classify_answer(c.line), c.expected);
    }
}

// Feeds input through a pipe and collects what read_answer prints.
struct Reading {
    TypedAnswer answer;
    std::string printed;
    std::string left; // input not consumed
};

Reading read_from(const std::string& input)
{
    // The whole input is written and the write end closed before reading, so the input must fit in
    // the pipe's buffer, and read_answer sees end of input after it.
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    EXPECT_EQ(::write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    ::close(fds[1]);
    char* buffer = nullptr;
    size_t size = 0;
    // open_memstream gathers the printed text in a malloc'd buffer that is valid once the stream
    // is closed and is freed here.
    FILE* out = ::open_memstream(&buffer, &size);
    Reading r;
    r.answer = read_answer(fds[0], out);
    std::fclose(out);
    r.printed.assign(buffer, size);
    std::free(buffer);
    // The rest is read byte by byte to show exactly how far read_answer consumed.
    char c;
    while (::read(fds[0], &c, 1) == 1)
        r.left += c;
    ::close(fds[0]);
    return r;
}

TEST(InteractiveAnswers, InvalidLinesAreReportedAndTheNextLineIsRead)
{
    // "YES", " y" and the empty line each print one message; "y\r\n" is taken as yes with text
    // "y", and "left over" stays unread.
    Reading r = read_from("YES\n y\n\ny\r\nleft over\n");
    EXPECT_TRUE(r.answer.yes);
    EXPECT_FALSE(r.answer.end_of_input);
    EXPECT_EQ(r.answer.text, "y");
    EXPECT_EQ(r.printed, "Invalid input.\nInvalid input.\nInvalid input.\n");
    EXPECT_EQ(r.left, "left over\n") << "nothing after the answer is taken from the input";

    // A line longer than any answer is read to its end and is no answer, whatever it starts with.
    r = read_from("y\r" + std::string(16 * 1024, 'x') + "\nn\nleft over\n");
    EXPECT_FALSE(r.answer.yes);
    EXPECT_FALSE(r.answer.end_of_input);
    EXPECT_EQ(r.answer.text, "n");
    EXPECT_EQ(r.printed, "Invalid input.\n");
    EXPECT_EQ(r.left, "left over\n");
}

// Whether the thread sleeps (state S in /proc): blocked waiting for input.
bool sleeping(pid_t tid)
{
    // The stat line is "tid (name) state ...". rfind finds the last ')' because a thread name may
    // itself contain one, and the state letter sits two characters after it.
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t name_end = text.rfind(')');
    return name_end != std::string::npos && name_end + 2 < text.size() && text[name_end + 2] == 'S';
}

// A standard input inherited with O_NONBLOCK has nothing to read yet: the
// question waits for the answer instead of taking the empty input as "no".
TEST(InteractiveAnswers, NonBlockingInputIsWaitedFor)
{
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::fcntl(fds[0], F_SETFL, ::fcntl(fds[0], F_GETFL) | O_NONBLOCK);
    FILE* out = std::fopen("/dev/null", "w");
    ASSERT_NE(out, nullptr);
    std::atomic<pid_t> tid{0};
    std::atomic<bool> done{false};
    TypedAnswer answer;
    // The reader records its kernel thread id so that the main thread can watch its state in
    // /proc.
    std::thread reader([&] {
        tid = static_cast<pid_t>(::syscall(SYS_gettid));
        answer = read_answer(fds[0], out);
        done = true;
    });
    // The answer is typed once the reader waits for it, or has given up.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Waits up to 60 s for the reader to block or finish; if it already finished on the empty
    // input, the answer is not yes and the test fails.
    while (!done && !(tid != 0 && sleeping(tid)) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(::write(fds[1], "y\n", 2), 2);
    reader.join();
    EXPECT_TRUE(answer.yes);
    EXPECT_FALSE(answer.end_of_input);
    std::fclose(out);
    ::close(fds[0]);
    ::close(fds[1]);
}

TEST(InteractiveAnswers, EndOfInputCountsAsNo)
{
    struct Case {
        const char* input;
        bool yes;
        bool end;
        const char* text;
        const char* printed;
    } cases[] = {
        {"", false, true, "", ""},
        {"maybe\n", false, true, "", "Invalid input.\n"},
        {"maybe", false, true, "", "Invalid input.\n"},
        {"n", false, false, "n", ""}, // a last line without line feed still counts
        {"No\n", false, false, "No", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "input [" << c.input << "]");
        Reading r = read_from(c.input);
        EXPECT_EQ(r.answer.yes, c.yes);
        EXPECT_EQ(r.answer.end_of_input, c.end);
        EXPECT_EQ(r.answer.text, c.text);
        EXPECT_EQ(r.printed, c.printed);
    }
}

TEST(InteractiveTexts, DeviceListComparesEachInstalledVersion)
{
    std::vector<InstalledVersion> installed = {
        {"NIC A", "1.2.3", "Firmware A", "1.2.0"},
        {"NIC B", "1.2.3", "Firmware B", "1.2.3"},
        {"NIC C", "1.2.3", "Firmware C", "2.0"},
    };
    // 1.2.3 against 1.2.0, 1.2.3 and 2.0 gives greater, similar and lesser.
    EXPECT_EQ(installed_versions_text(installed, false),
              "\nDevice: NIC A\n\n"
              "The version of this Update Package is greater than the currently installed version. \n"
              "Software application name: Firmware A\nPackage version: 1.2.3\nInstalled version: 1.2.0\n"
              "\nDevice: NIC B\n\n"
              "The version of this Update Package is similar as the currently installed version. \n"
              "Software application name: Firmware B\nPackage version: 1.2.3\nInstalled version: 1.2.3\n"
              "\nDevice: NIC C\n\n"
              "The version of this Update Package is lesser than the currently installed version. \n"
              "Software application name: Firmware C\nPackage version: 1.2.3\nInstalled version: 2.0\n");
    // With the flag set and no devices, only the power cycle notice is produced.
    EXPECT_EQ(installed_versions_text({}, true), "\nRequires Power Cycle for activating the updated firmware\n\n");
}

TEST(InteractiveTexts, UpdateEntriesListTheirMessages)
{
    std::vector<UpdateEntry> entries = {
        {"NIC A", "Firmware A", {{0, "Update successful"}, {7, "Reboot pending"}}},
        {"NIC B", "Firmware B", {}},
    };
    // Each message is printed on its own tab-indented line; the message numbers do not appear, and
    // a device with no messages gets only its two lines.
    EXPECT_EQ(update_entries_text(entries), "\nDevice: NIC A\n\tApplication: Firmware A\n\tUpdate successful\n"
                                            "\tReboot pending\n"
                                            "\nDevice: NIC B\n\tApplication: Firmware B\n");
}

TEST(InteractiveTexts, ReleaseNotesCarryEveryHeadingInOrder)
{
    PackageDescription p;
    p.name_text = "Demo Firmware";
    p.releaseDate = "December 12, 2026";
    p.rebootRequired = true;
    p.description_text = "Fixes things.";
    p.devices.resize(2);
    p.devices[0].displays = {{"en", "Adapter A"}};
    p.devices[1].displays = {{"en", "Adapter B"}};
    p.brands.resize(2);
    p.brands[0].displays = {{"en", "DemoEdge"}};
    p.brands[0].models = {{"0A1B", {{"en", "R100"}}}, {"0A1C", {{"en", "R200"}}}};
    p.brands[1].displays = {{"en", "Tower"}};
    p.supported_operating_systems.resize(2);
    p.supported_operating_systems[0].displays = {{"en", "Red Hat Enterprise Linux 9"}};
    p.supported_operating_systems[1].osVendor = "Linux";
    p.supported_operating_systems[1].osArch = "x64";
    p.RevisionHistory.displays = {{"en", "- first release"}};
    p.ImportantInfo.displays = {{"en", "Read me."}};

    std::string text = release_notes_text(p);
    // A brand with models gives one "brand model" line per model, and a brand without models gives
    // its name alone. An operating system without a display name falls back to vendor and
    // architecture.
    std::string expected_tail = "\n\nRelease Title\nDemo Firmware"
                                "\n\nRelease Date\nDecember 12, 2026"
                                "\n\nReboot Required\nYES"
                                "\n\nDescription\nFixes things."
                                "\n\nSupported Device(s)\nAdapter A\nAdapter B"
                                "\n\nSupported Systems\nDemoEdge R100\nDemoEdge R200\nTower"
                                "\n\nSupported Operating System(s)\nRed Hat Enterprise Linux 9\nLinux x64"
                                "\n\nFixes / Enhancements\n- first release"
                                "\n\nImportant Device Information\nRead me.";
    ASSERT_GE(text.size(), expected_tail.size());
    EXPECT_EQ(text.substr(text.size() - expected_tail.size()), expected_tail);
    // The first line feed is where the headings begin, so exactly one notice line comes before
    // them.
    EXPECT_EQ(text.find('\n'), text.size() - expected_tail.size()) << "one notice line before the headings";

    p.rebootRequired = false;
    EXPECT_NE(release_notes_text(p).find("\n\nReboot Required\nNO\n\n"), std::string::npos);
}

} // namespace
