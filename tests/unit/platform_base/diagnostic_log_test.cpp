// DiagnosticLog line layout and naming; IPMILibraryLog configuration and echo rules.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>

#include "current_directory.h"
#include "qr_QRBaseUtils/DiagnosticLog.h"
#include "qr_QRBaseUtils/IPMILibraryLog.h"
#include "test_support.h"

using qrtest::TempDir;

namespace
{

// True when text matches pattern, where '9' stands for any digit.
bool matches_shape(std::string_view text, std::string_view pattern)
{
    // Lengths must agree, so the pattern also fixes the exact length of the text.
    if (text.size() != pattern.size())
        return false;
    for (size_t i = 0; i < text.size(); ++i) {
        // A '9' in the pattern accepts any digit, so a literal 9 can never be demanded; every
        // other character must match exactly.
        bool ok = pattern[i] == '9' ? (text[i] >= '0' && text[i] <= '9') : text[i] == pattern[i];
        if (!ok)
            return false;
    }
    return true;
}

// Applies mask to every line of text.
template <typename F> std::string per_line(const std::string& text, F mask)
{
    // Empty text gives empty output, since the loop body never runs.
    std::string out;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        // Each piece handed to mask keeps its own trailing newline, and a last line without one is
        // passed as is; for "a\nb" mask gets "a\n" and then "b".
        size_t end = nl == std::string::npos ? text.size() : nl + 1;
        out += mask(text.substr(pos, end - pos));
        pos = end;
    }
    return out;
}

// Replaces the leading "[YYYY-MM-DDTHH:MM:SS] " of every line by "[T] ".
std::string mask_stamps(const std::string& text)
{
    return per_line(text, [](const std::string& line) {
        // 22 characters: the bracketed stamp plus its trailing space.
        const std::string_view shape = "[9999-99-99T99:99:99] ";
        // The rest of the line, newline included, is kept after "[T] ".
        if (line.size() >= shape.size() && matches_shape(std::string_view(line).substr(0, shape.size()), shape))
            return "[T] " + line.substr(shape.size());
        // A line without a stamp is marked rather than passed through, so it shows up as a
        // mismatch against the expected text.
        return "UNSTAMPED " + line;
    });
}

} // namespace

TEST(DiagnosticLogTest, WritesTheFixedLineLayout)
{
    TempDir dir;
    // Relative names below resolve inside the private folder for as long as cwd lives.
    testsupport::CurrentDirectory cwd(dir.path());
    qrtest::spit("baseutils.log", "old content\n");
    DiagnosticLog log;
    log.Open("baseutils.log");
    ASSERT_TRUE(log.IsOpen());
    EXPECT_EQ(qrtest::slurp("baseutils.log"), ""); // truncated on open
    // The directory part is dropped; the base name is right-aligned in 25 columns and the line
    // number in 5, so "SMBIOSInventory.cpp", 19 characters, gets 6 spaces of padding after the
    // separator space.
    log.Write("/src/qrt_qrie/qr_QRBaseUtils/SMBIOSInventory.cpp", 42, "Entered GetBiosVersion");
    // Flushed per line: visible before the log is closed.
    EXPECT_EQ(mask_stamps(qrtest::slurp("baseutils.log")),
              "[T] :       SMBIOSInventory.cpp:   42: Entered GetBiosVersion\n");
    log.Write("LinuxImpl.cpp", 7, "no slash");
    // A name over 25 characters and a number over 5 digits are not cut: the columns widen for that
    // line, and an empty message still ends with a line break.
    log.Write("a/AVeryLongSourceFileNameBeyond25.cpp", 123456, "");
    // A null file name prints as an empty, fully padded column.
    log.Write(nullptr, 0, "x");
    EXPECT_EQ(mask_stamps(qrtest::slurp("baseutils.log")),
              "[T] :       SMBIOSInventory.cpp:   42: Entered GetBiosVersion\n"
              "[T] :             LinuxImpl.cpp:    7: no slash\n"
              "[T] : AVeryLongSourceFileNameBeyond25.cpp:123456: \n"
              "[T] :                          :    0: x\n");
}

TEST(DiagnosticLogTest, FirstSuccessfulOpenNamesTheFile)
{
    TempDir dir;
    testsupport::CurrentDirectory cwd(dir.path());
    DiagnosticLog log;
    // Before any open the log already carries a default name.
    EXPECT_EQ(log.FileName(), "debug.log");
    // Written before any open, this line is lost, and debug.log is never created.
    log.Write("f.cpp", 1, "before any open");
    // A failed open leaves the log closed and does not take the name.
    log.Open("no-such-folder/baseutils.log");
    EXPECT_FALSE(log.IsOpen());
    log.Open("baseutils.log");
    // Once a file is open a further Open is ignored: the name stays baseutils.log and
    // activationre.log never appears.
    log.Open("activationre.log");
    log.Write("f.cpp", 2, "after");
    EXPECT_EQ(log.FileName(), "baseutils.log");
    EXPECT_FALSE(std::filesystem::exists("activationre.log"));
    EXPECT_FALSE(std::filesystem::exists("debug.log"));
    EXPECT_EQ(mask_stamps(qrtest::slurp("baseutils.log")), "[T] :                     f.cpp:    2: after\n");
}

namespace
{

LogConfiguration controller_configuration(int32_t internalLevel)
{
    // The user level stays at 5; only the internal level varies between the tests, and it decides
    // what is copied to standard error and to the internal log.
    LogConfiguration c;
    c.moduleName = "TAVIPMILibrary";
    c.userLevel = 5;
    c.internalLevel = internalLevel;
    c.userLogPath = TAVFile(TAVString("tavipmi.log"));
    c.internalLogPath = TAVFile(TAVString("tavipmi_internal.log"));
    return c;
}

// Runs body in a child whose working folder is dir and whose standard error goes to dir/stderr.
template <typename F> int in_log_child(const TempDir& dir, F body)
{
    // The working folder and descriptor 2 are changed only inside the child, so the test process
    // keeps its own.
    return qrtest::in_child([&] {
        std::filesystem::current_path(dir.path());
        // Relative to the new working folder, so this is dir/stderr, truncated so each run starts
        // empty.
        int fd = ::open("stderr", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(fd, 2);
        return body();
    });
}

// Masks the "{date} {time}" columns, which follow the first " : " of every line.
std::string mask_clock(const std::string& text)
{
    return per_line(text, [](const std::string& line) {
        size_t at = line.find(" : ");
        if (at == std::string::npos)
            return "UNCLOCKED " + line;
        // The date begins just past the first " : ".
        size_t dateBegin = at + 3;
        size_t dateEnd = line.find(' ', dateBegin);
        // timeEnd stays npos when no space follows the date, which sends the line to the UNCLOCKED
        // branch.
        size_t timeEnd = dateEnd == std::string::npos ? dateEnd : line.find(' ', dateEnd + 1);
        if (timeEnd == std::string::npos)
            return "UNCLOCKED " + line;
        std::string date = line.substr(dateBegin, dateEnd - dateBegin);
        std::string time = line.substr(dateEnd + 1, timeEnd - dateEnd - 1);
        // The date must be digits with exactly two slashes and at least 8 characters, the shortest
        // form having a one-digit month and day.
        bool dateOk = date.find_first_not_of("0123456789/") == std::string::npos &&
                      std::count(date.begin(), date.end(), '/') == 2 && date.size() >= 8;
        // Two-digit hour and minute with AM or PM, and no seconds.
        bool timeOk = matches_shape(time, "99:99AM") || matches_shape(time, "99:99PM");
        if (!dateOk || !timeOk)
            return "UNCLOCKED " + line;
        // Only date and time are replaced and the space after the time is kept, so "X INFO  :
        // <date> <time> Foo" becomes "X INFO  : D T Foo".
        return line.substr(0, dateBegin) + "D T" + line.substr(timeEnd);
    });
}

std::string padded(std::string s, size_t width)
{
    // A string already at or beyond width is returned unchanged; s1 below is 38 characters, wider
    // than 30, and the log does not cut it either.
    if (s.size() < width)
        s.append(width - s.size(), ' ');
    return s;
}

} // namespace

TEST(IPMILibraryLogTest, SilentUntilInitialized)
{
    TempDir dir;
    int rc = in_log_child(dir, [] {
        // Logged before any Initialize, the message goes nowhere: no standard error text and no
        // user log file.
        IPMILibraryLog("Initialize", "a.cpp", 1, TAV_LOG_ERROR, "lost %d", 1);
        return 0;
    });
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(qrtest::slurp(dir.file("stderr")), "");
    EXPECT_FALSE(std::filesystem::exists(dir.file("tavipmi.log")));
}

TEST(IPMILibraryLogTest, TraceLevelEchoesOnlyTraceToStandardError)
{
    TempDir dir;
    int rc = in_log_child(dir, [] {
        if (!controller_configuration(5).Initialize())
            return 1;
        IPMILibraryLog("TAVIPMIInterfaceImpl::Initialize", "/x/qr_tavipmi/TAVIPMIInterfaceImpl.cpp", 87, TAV_LOG_INFO,
                       "Started Logging for TAVIPMI Library");
        // A message that already ends in a line break gets no second one.
        IPMILibraryLog("Send", "IPMIProcessor.cpp", 5, TAV_LOG_ERROR, "code %d\n", 7);
        // An empty message still produces a full line; the line number is right-aligned in 3
        // columns, so 1234 widens the field.
        IPMILibraryLog("Send", "IPMIProcessor.cpp", 1234, TAV_LOG_TRACE, "%s", "");
        return 0;
    });
    ASSERT_EQ(rc, 0);
    const std::string f1 = padded("TAVIPMIInterfaceImpl::Initialize", 40);
    const std::string f2 = padded("Send", 40);
    const std::string s1 = padded("/x/qr_tavipmi/TAVIPMIInterfaceImpl.cpp", 30);
    const std::string s2 = padded("IPMIProcessor.cpp", 30);
    EXPECT_EQ(mask_clock(qrtest::slurp(dir.file("tavipmi.log"))),
              "TAVIPMILibrary INFO  : D T " + f1 + "() " + s1 + ": 87 Started Logging for TAVIPMI Library\n" +
                  "TAVIPMILibrary ERROR : D T " + f2 + "() " + s2 + ":  5 code 7\n" + "TAVIPMILibrary TRACE : D T " +
                  f2 + "() " + s2 + ":1234 \n");
    // At internal level 5 only the TRACE line is copied to standard error, and the internal log is
    // created but stays empty.
    EXPECT_EQ(mask_clock(qrtest::slurp(dir.file("stderr"))),
              "TAVIPMILibrary TRACE : D T " + f2 + "() " + s2 + ":1234 \n");
    EXPECT_EQ(qrtest::slurp(dir.file("tavipmi_internal.log")), "");
}

TEST(IPMILibraryLogTest, DebugLevelEchoesAllButTraceToTheInternalLog)
{
    TempDir dir;
    // This earlier content survives, so the user log is appended to, unlike DiagnosticLog, which
    // truncates.
    qrtest::spit(dir.file("tavipmi.log"), "earlier run\n");
    int rc = in_log_child(dir, [] {
        if (!controller_configuration(6).Initialize())
            return 1;
        IPMILibraryLog("F", "s.cpp", 1, TAV_LOG_ERROR, "e");
        IPMILibraryLog("F", "s.cpp", 2, TAV_LOG_TRACE, "t");
        IPMILibraryLog("F", "s.cpp", 3, TAV_LOG_DEBUG, "%s", ""); // an empty message still ends its line
        // A level without a name is printed as its number, padded like the names, and still
        // reaches the user log.
        IPMILibraryLog("F", "s.cpp", 4, 9, "above the internal level");
        return 0;
    });
    ASSERT_EQ(rc, 0);
    const std::string f = padded("F", 40), s = padded("s.cpp", 30);
    EXPECT_EQ(mask_clock(qrtest::slurp(dir.file("tavipmi.log"))),
              "UNCLOCKED earlier run\n"
              "TAVIPMILibrary ERROR : D T " +
                  f + "() " + s + ":  1 e\n" + "TAVIPMILibrary TRACE : D T " + f + "() " + s + ":  2 t\n" +
                  "TAVIPMILibrary DEBUG : D T " + f + "() " + s + ":  3 \n" + "TAVIPMILibrary 9     : D T " + f +
                  "() " + s + ":  4 above the internal level\n");
    // At level 6 the internal log takes ERROR and DEBUG but neither TRACE nor level 9, and writes
    // the line number without padding.
    EXPECT_EQ(mask_clock(qrtest::slurp(dir.file("tavipmi_internal.log"))),
              "TAVIPMILibrary ERROR : D T " + f + "() " + s + ":1 e\n" + "TAVIPMILibrary DEBUG : D T " + f + "() " + s +
                  ":3 \n");
    // Nothing is copied to standard error at this level.
    EXPECT_EQ(qrtest::slurp(dir.file("stderr")), "");
}

TEST(IPMILibraryLogTest, InitializeReportsFilesItCannotOpen)
{
    TempDir dir;
    int rc = in_log_child(dir, [] {
        LogConfiguration c = controller_configuration(4);
        // The folder "missing" does not exist, so the user log cannot be opened and Initialize
        // must return false.
        c.userLogPath = TAVFile(TAVString("missing/tavipmi.log"));
        if (c.Initialize())
            return 1;
        // After the failed Initialize this message adds nothing to standard error, which holds
        // only the report line.
        IPMILibraryLog("F", "s.cpp", 1, TAV_LOG_ERROR, "nowhere to go");
        return 0;
    });
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(qrtest::slurp(dir.file("stderr")), "Error in Initialize opening user log file: missing/tavipmi.log\n");
    EXPECT_EQ(qrtest::slurp(dir.file("tavipmi_internal.log")), "");
}

TEST(IPMILibraryLogTest, InternalLevelZeroKeepsTheUserLog)
{
    TempDir dir;
    int rc = in_log_child(dir, [] {
        if (!controller_configuration(0).Initialize())
            return 1;
        // At internal level 0 no internal log file is created, while the user log is still
        // written.
        IPMILibraryLog("F", "s.cpp", 1, TAV_LOG_FATAL, "kept");
        return 0;
    });
    ASSERT_EQ(rc, 0);
    EXPECT_FALSE(std::filesystem::exists(dir.file("tavipmi_internal.log")));
    EXPECT_NE(qrtest::slurp(dir.file("tavipmi.log")).find("TAVIPMILibrary FATAL : "), std::string::npos);
}
