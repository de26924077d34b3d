/*
 * Checks that the execution reader turns an update result document into an ExecutionDocument:
 * device identity, the application, per-device and document-level status with messages, and the
 * reboot flag. Tests either read a file from a TempDir through read_execution_document or hand
 * bytes to parse_execution_document through parse_quiet. parse_quiet captures stdout, because this
 * reader prints its errors there instead of returning them. The cases pin down UTF-8 and UTF-16
 * input in either byte order or without a mark, exact-match value rules, partial results on broken
 * input, and the complete flag.
 */
#include <gtest/gtest.h>

#include <string>

#include "document_test_support.h"
#include "qr_context_evaluator/update/execution_reader.h"

using doctest::TempDir;
using doctest::utf16;

namespace
{

// The first device exercises every kept field. Its second Application supplies only a version,
// which replaces 1.0.0 and leaves display and componentType alone. The second device has a
// non-numeric componentID and an SPStatus without result, which checks the fallbacks.
const std::string kExecution = R"(<?xml version="1.0" encoding="UTF-8"?>
<SVMExecution lang="en">
  <Device vendorID="8086" deviceID="1572" subDeviceID="0006" subVendorID="1028" display="Demo 10GbE"
      componentID="4294967297" enum="e">
    <Application componentType="FRMW" version="1.0.0" display="Demo firmware">
      <Package version="1.2.3"/>
      <SPStatus result="true"><Message id="3">Device updated</Message><Message id="4"><![CDATA[ignored]]></Message></SPStatus>
    </Application>
    <Application version="1.2.3"/>
  </Device>
  <Device componentID="x"><Application><SPStatus/></Application></Device>
  <SPStatus result="true"><Message id="0">Update complete</Message></SPStatus>
  <RebootRequired>1</RebootRequired>
</SVMExecution>)";

// Wraps the parse in gtest's stdout capture so printed reader errors stay out of the test output.
// CaptureStdout and GetCapturedStdout must be paired, so the capture always ends before returning.
// printed receives the captured text, which is empty when the parse was silent.
ExecutionDocument parse_quiet(const std::string& bytes, std::string* printed = nullptr)
{
    testing::internal::CaptureStdout();
    ExecutionDocument doc = parse_execution_document(bytes);
    std::string out = testing::internal::GetCapturedStdout();
    if (printed)
        *printed = out;
    return doc;
}

} // namespace

TEST(DocumentsExecution, Utf8AndUtf16GiveTheSameDocument)
{
    TempDir dir;
    std::string err;
    auto doc = read_execution_document(dir.write("update.xml", kExecution), &err);
    ASSERT_TRUE(doc.has_value()) << err;
    ASSERT_EQ(doc->devices.size(), 2u);
    const ExecutionDevice& d = doc->devices[0];
    EXPECT_EQ(doc->lang, "en");
    EXPECT_EQ(d.vendorID, "8086"); // stored as written
    EXPECT_EQ(d.subDeviceID, "0006");
    // 4294967297 is 2^32 + 1, so componentID must hold more than 32 bits.
    EXPECT_EQ(d.componentID, 4294967297u);
    EXPECT_EQ(d.enum_, "e");
    EXPECT_EQ(d.application.componentType, "FRMW");
    EXPECT_EQ(d.application.version, "1.2.3");
    EXPECT_EQ(d.application.display, "Demo firmware");
    EXPECT_EQ(d.package_version, "1.2.3");
    EXPECT_TRUE(d.result);
    ASSERT_EQ(d.status_messages.size(), 2u);
    EXPECT_EQ(d.status_messages[0], (StatusMessage{3, "Device updated"}));
    // CDATA text is not stored, so message 4 keeps its id but has empty text.
    EXPECT_EQ(d.status_messages[1], (StatusMessage{4, ""}));
    // "x" is not a number, so componentID falls back to 0. An SPStatus with no result attribute
    // gives false.
    EXPECT_EQ(doc->devices[1].componentID, 0u);
    EXPECT_FALSE(doc->devices[1].result);
    EXPECT_TRUE(doc->result);
    ASSERT_EQ(doc->status_messages.size(), 1u);
    EXPECT_EQ(doc->status_messages[0].text, "Update complete");
    EXPECT_TRUE(doc->reboot_required);

    // The same text re-encoded as UTF-16 in both byte orders must produce an equal document. The
    // file is overwritten on each pass.
    for (bool le : {true, false}) {
        SCOPED_TRACE(le ? "UTF-16LE" : "UTF-16BE");
        std::string printed;
        auto u16 = read_execution_document(dir.write("update16.xml", utf16(kExecution, le)), &err);
        ASSERT_TRUE(u16.has_value());
        EXPECT_EQ(*u16, *doc);
    }
    // Without a byte-order mark the UTF-16 reading still applies.
    std::string printed;
    EXPECT_EQ(parse_quiet(utf16(kExecution, true, false), &printed), *doc);
    // A silent parse shows that the mark-less UTF-16 reading succeeded without printing an error.
    EXPECT_EQ(printed, "");
}

TEST(DocumentsExecution, RebootRequiredOnlyForExactlyOne)
{
    struct Case {
        const char* body;
        bool reboot;
    };
    // Only text that is exactly "1" in a direct child of the root sets the flag. With two
    // elements, the later "0" does not clear an earlier "1".
    const Case cases[] = {
        {"<RebootRequired>1</RebootRequired>", true},
        {"<RebootRequired>true</RebootRequired>", false},
        {"<RebootRequired>yes</RebootRequired>", false},
        {"<RebootRequired> 1</RebootRequired>", false},
        {"<RebootRequired>0</RebootRequired>", false},
        {"<RebootRequired><![CDATA[1]]></RebootRequired>", false},
        {"<RebootRequired>1</RebootRequired><RebootRequired>0</RebootRequired>", true},
        {"<X><RebootRequired>1</RebootRequired></X>", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(parse_quiet(std::string("<SVMExecution>") + c.body + "</SVMExecution>").reboot_required, c.reboot);
    }
}

TEST(DocumentsExecution, DocumentLevelStatusWithoutDevices)
{
    ExecutionDocument doc =
        parse_quiet("<SVMExecution><SPStatus result='TRUE'><Message id='9'>m</Message></SPStatus></SVMExecution>");
    EXPECT_TRUE(doc.devices.empty());
    EXPECT_FALSE(doc.result); // lenient: only "true"
    ASSERT_EQ(doc.status_messages.size(), 1u);
    EXPECT_EQ(doc.status_messages[0], (StatusMessage{9, "m"}));
}

TEST(DocumentsExecution, ReaderErrorsArePrintedAndKeepWhatWasRead)
{
    std::string printed;
    ExecutionDocument doc =
        parse_quiet("<SVMExecution lang='en'><Device componentID='1'/><Device></SVMExecution>", &printed);
    EXPECT_EQ(doc.lang, "en");
    EXPECT_EQ(doc.devices.size(), 2u);
    // rfind with position 0 is a starts-with test on the printed line.
    EXPECT_EQ(printed.rfind("Error: Opening and ending tag mismatch: Device", 0), 0u) << printed;
    EXPECT_EQ(printed.back(), '\n');

    // Neither reading works: an empty document and one printed error.
    for (const std::string& bytes : {std::string(), std::string("plain text a plugin printed\n"),
                                     std::string("\xEF\xBB\xBFnot xml"), std::string("\xFF\xFEnot xml")}) {
        // Each input is empty, or is plain text, with or without a UTF-8 or UTF-16LE mark. Neither
        // reading yields anything.
        SCOPED_TRACE(bytes);
        doc = parse_quiet(bytes, &printed);
        EXPECT_EQ(doc, ExecutionDocument{});
        EXPECT_EQ(printed.rfind("Error: ", 0), 0u);
        // The only newline is the last character, so exactly one error line is printed even though
        // both readings were tried.
        EXPECT_EQ(printed.find('\n'), printed.size() - 1);
    }
}

TEST(DocumentsExecution, ContentAfterTheRootIsNeverRead)
{
    std::string printed;
    // Parsing ends when the root closes, so the unclosed "<junk" after it is never seen and prints
    // nothing.
    ExecutionDocument doc =
        parse_quiet("<SVMExecution><RebootRequired>1</RebootRequired></SVMExecution><junk", &printed);
    EXPECT_TRUE(doc.reboot_required);
    EXPECT_TRUE(doc.complete);
    EXPECT_EQ(printed, "");
}

// Whole only when the root ended: a document cut short keeps what was read
// and says the error, but is not complete.
TEST(DocumentsExecution, OnlyADocumentWhoseRootEndedIsComplete)
{
    const struct {
        const char* bytes;
        bool complete;
    } cases[] = {
        {"<SVMExecution><SPStatus result='true'/></SVMExecution>", true},
        {"<SVMExecution><SPStatus result='true'/></SVMExecution>\n<!-- after -->\n", true},
        {"<SVMExecution><SPStatus result='true'><Message id='0'>ok</Message>", false},
        {"<SVMExecution><SPStatus result='true'/>", false},
        {"<SVMExecution><SPStatus result='true'/></SVMExec", false},
        {"<Other><SPStatus result='true'/></Other>", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        std::string printed;
        const ExecutionDocument doc = parse_quiet(c.bytes, &printed);
        EXPECT_EQ(doc.complete, c.complete);
        // Output is expected only for cut-off input. A whole document prints nothing, and a
        // different root is incomplete without any error.
        EXPECT_EQ(printed.empty(), c.complete || std::string(c.bytes).rfind("<Other>", 0) == 0) << printed;
    }
}

TEST(DocumentsExecution, MissingFileIsAnError)
{
    TempDir dir;
    std::string err;
    EXPECT_FALSE(read_execution_document(dir.file("update.xml"), &err).has_value());
    // err receives the system's message text for a missing file.
    EXPECT_EQ(err, "No such file or directory");
}
