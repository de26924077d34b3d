/*
 * Checks the XML document writer in three ways: the exact text it produces for a small tree, a
 * round trip through XmlPullReader, and how open_file creates files on disk. read_back flattens
 * the reader's events into one line per start tag and per text, so a whole document can be
 * compared as a vector. The round trip shows that bytes XML cannot hold are replaced while other
 * text, including markup characters, survives both as an attribute and as text. The file tests run
 * under a 027 umask and cover truncation, the new file's mode, a missing folder and a symbolic
 * link at the name.
 */
#include "qr_context_evaluator/document_writer/xml_document_writer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "log_capture.h"
#include "qr_context_evaluator/document_reader/xml_pull_reader.h"
#include "util/file_io.h"
#include "util/umask_scope.h"

namespace
{

TEST(XmlDocumentWriter, DeclarationIndentationAndSelfClosingElements)
{
    // An element that gets neither a child nor text closes as "/>", a nested element is indented
    // two spaces per level, and in text "&" and "<" become entities.
    XmlDocumentWriter w;
    w.start_element("Root");
    w.attribute("lang", "en");
    w.start_element("Empty");
    w.attribute("a", "1");
    w.end_element();
    w.start_element("Parent");
    w.start_element("Text");
    w.text("one & two < three");
    w.end_element();
    w.start_element("NoText");
    w.text(""); // nothing written: the element still closes as "<NoText/>"
    w.end_element();
    // Parent and Root are ended by finish.
    EXPECT_EQ(w.finish(), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          "<Root lang=\"en\">\n"
                          "  <Empty a=\"1\"/>\n"
                          "  <Parent>\n"
                          "    <Text>one &amp; two &lt; three</Text>\n"
                          "    <NoText/>\n"
                          "  </Parent>\n"
                          "</Root>\n");
}

// What the pull reader sees of a document: start tags with their attributes, and texts.
std::vector<std::string> read_back(const std::string& text)
{
    // Only start tags, attributes and texts are recorded; end-element and any other events are
    // skipped, so the vector shows content and nesting order but not where elements close.
    std::vector<std::string> events;
    XmlPullReader r(text);
    for (;;) {
        XmlPullReader::Event e = r.next();
        if (e == XmlPullReader::Event::StartElement) {
            std::string line = "<" + std::string(r.name());
            std::string_view name, value;
            // Attributes are taken after the StartElement event and before the next call to
            // next(); values are bracketed so empty values and spaces at either end stay visible.
            while (r.next_attribute(&name, &value))
                line += " " + std::string(name) + "=[" + std::string(value) + "]";
            events.push_back(line);
        } else if (e == XmlPullReader::Event::Text) {
            events.push_back("text [" + std::string(r.value()) + "]");
        } else if (e == XmlPullReader::Event::Error) {
            events.push_back("error " + r.error());
            break;
        } else if (e == XmlPullReader::Event::EndOfDocument) {
            break;
        }
    }
    return events;
}

TEST(XmlDocumentWriter, PullReaderReadsBackWhatWasWritten)
{
    // Holds both quote kinds, the markup characters, a tab, a newline and multi-byte UTF-8; all of
    // it must come back byte for byte, both as an attribute value and as text.
    const std::string awkward = "quote \" apostrophe ' amp & lt < gt > tab\tline\nfeed \xC3\xA9\xE2\x82\xAC";
    XmlDocumentWriter w;
    w.start_element("Doc");
    w.attribute("value", awkward);
    w.start_element("Message");
    w.text(awkward);
    w.end_element();
    w.start_element("Bad");
    // Invalid UTF-8, a NUL, a control character and a lone continuation byte cannot appear in XML.
    w.attribute("value", std::string("a\xFF"
                                     "b\0c\x01"
                                     "d\x80",
                                     8));
    // Each byte that cannot start or continue a valid sequence is replaced on its own: the C3 with
    // no continuation gives one r before "(", and the three bytes of the encoded surrogate give
    // three r, not one.
    w.text(std::string("\xC3(\xED\xA0\x80z", 6)); // broken sequence and an encoded surrogate
    w.end_element();
    w.end_element();
    const std::string text = w.finish();
    const std::string r = "\xEF\xBF\xBD";
    // r marks each replaced byte; in the attribute the 0xFF, the NUL, the 0x01 and the 0x80 each
    // become a single r between the letters they separated.
    const std::vector<std::string> expected = {
        "<Doc value=[" + awkward + "]",
        "<Message",
        "text [" + awkward + "]",
        "<Bad value=[a" + r + "b" + r + "c" + r + "d" + r + "]",
        "text [" + r + "(" + r + r + r + "z]",
    };
    EXPECT_EQ(read_back(text), expected) << text;
}

TEST(XmlDocumentWriter, FileIsCreatedOrTruncatedWith0666BeforeTheUmask)
{
    testsupport::TempDir dir;
    // The file starts with 4096 bytes so that a shorter document written over it shows whether the
    // old tail was truncated away.
    const std::string path = dir.write("out.xml", std::string(4096, 'x'));
    // With umask 027 a file created with 0666 ends up as 0666 & ~027 = 0640, which is what the
    // second check expects.
    util::UmaskScope mask(027);
    {
        std::string err;
        XmlDocumentWriter w;
        ASSERT_TRUE(w.open_file(path, &err)) << err;
        w.start_element("A");
        bool written = false;
        // finish reports through the flag whether the document reached the file; here only the
        // declaration and "<A/>" are written.
        w.finish(&written);
        EXPECT_TRUE(written);
    }
    EXPECT_EQ(util::read_file(path).value_or(""), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<A/>\n");

    const std::string fresh = dir.file("fresh.xml");
    XmlDocumentWriter w;
    std::string err;
    ASSERT_TRUE(w.open_file(fresh, &err));
    w.finish();
    struct stat st {
    };
    ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
    // Only the permission bits are compared, so the file type bits in st_mode do not matter.
    EXPECT_EQ(st.st_mode & 0777, 0640u);

    XmlDocumentWriter missing;
    EXPECT_FALSE(missing.open_file(dir.file("no/such/folder.xml"), &err));
    // The message is "cannot create ", the path, ": " and the system's error text for the failed
    // creation.
    EXPECT_EQ(err, "cannot create " + dir.file("no/such/folder.xml") + ": No such file or directory");

    // A link at the name (a plugin may have left one in the working folder) is never written through.
    const std::string victim = dir.write("victim", "keep");
    // The link points at a file holding "keep"; open_file must refuse the name rather than open
    // the file the link points to.
    ASSERT_EQ(::symlink(victim.c_str(), dir.file("validation.xml").c_str()), 0);
    XmlDocumentWriter linked;
    EXPECT_FALSE(linked.open_file(dir.file("validation.xml"), &err));
    EXPECT_EQ(err, dir.file("validation.xml") + " is a symbolic link; it is not written through");
    // The link's target is unchanged after the refused open.
    EXPECT_EQ(util::read_file(victim).value_or(""), "keep");
}

} // namespace
