// TAVString, TAVTime, TAVFile, SPString/SPUString, SPModuleFile, SPXMLObject.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <clocale>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "qr_QRBaseUtils/SPModuleFile.h"
#include "qr_QRBaseUtils/SPString.h"
#include "qr_QRBaseUtils/SPXMLObject.h"
#include "qr_QRBaseUtils/TAVFile.h"
#include "qr_QRBaseUtils/TAVString.h"
#include "qr_QRBaseUtils/TAVTime.h"
#include "test_support.h"

using qrtest::TempDir;

TEST(TAVStringTest, ConvertsBothWays)
{
    struct Case {
        const char* name;
        std::string bytes;
        int mode;
        std::u16string units;
        std::string back; // ToUTF8 of the units
    };
    // Byte mode maps each byte to one unit, so re-encoding turns every byte above 0x7F into two
    // bytes; a cut-off sequence or a lead byte above F7 becomes one U+FFFD and decoding resumes
    // with the next byte.
    const Case cases[] = {
        {"ascii", "abc", TAVString::UTF8, u"abc", "abc"},
        {"two-byte e-acute", "\xC3\xA9", TAVString::UTF8, u"\u00E9", "\xC3\xA9"},
        {"two-byte U+07FF", "\xDF\xBF", TAVString::UTF8, u"\u07FF", "\xDF\xBF"},
        {"three-byte euro", "\xE2\x82\xAC", TAVString::UTF8, u"\u20AC", "\xE2\x82\xAC"},
        {"four-byte gives a surrogate pair", "\xF0\x9F\x98\x80", TAVString::UTF8, u"\U0001F600", "\xF0\x9F\x98\x80"},
        {"byte mode keeps every byte", "\xC3\xA9", TAVString::Bytes, u"\u00C3\u00A9", "\xC3\x83\xC2\xA9"},
        {"cut-off sequence stops at the terminator", "a\xE2\x82", TAVString::UTF8, u"a\uFFFD", "a\xEF\xBF\xBD"},
        {"lead byte above F7", "\xF8z", TAVString::UTF8, u"\uFFFDz", "\xEF\xBF\xBDz"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Built from c_str, so input ends at the first NUL; the cut-off case relies on meeting
        // that terminator.
        TAVString s(c.bytes.c_str(), c.mode);
        EXPECT_EQ(s.Units(), c.units);
        EXPECT_EQ(s.ToUTF8(), c.back);
    }
}

TEST(TAVStringTest, LoneSurrogateIsWrittenInThreeBytes)
{
    // An unpaired surrogate is encoded on its own in three bytes rather than replaced, and the
    // text after it continues normally.
    EXPECT_EQ(TAVString(std::u16string(1, char16_t(0xD83D))).ToUTF8(), "\xED\xA0\xBD");
    EXPECT_EQ(TAVString(std::u16string{char16_t(0xDE00), u'a'}).ToUTF8(), "\xED\xB8\x80"
                                                                          "a");
}

TEST(TAVStringTest, BehavesAsAValue)
{
    TAVString a("tav");
    // The copy is independent: appending to b leaves a as it was.
    TAVString b = a;
    b += TAVString("ipmi");
    EXPECT_EQ(a.ToUTF8(), "tav");
    EXPECT_EQ((a + "x").ToUTF8(), "tavx");
    EXPECT_EQ(b, TAVString("tavipmi"));
    EXPECT_NE(a, b);
    // Ordering follows the units, so a prefix sorts first.
    EXPECT_LT(a, b);
    // A null pointer gives an empty string.
    EXPECT_TRUE(TAVString(nullptr).IsEmpty());
}

TEST(TAVTimeTest, FormatsLocalTime)
{
    const char* saved = std::getenv("TZ");
    std::string savedTz = saved ? saved : "";
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    TAVTime t(1714568531); // 2024-05-01 13:02:11 UTC
    // The short date leaves month and day unpadded, the long form pads the day to two digits, and
    // the time is a 12-hour clock with a leading zero and no seconds.
    EXPECT_EQ(t.FormatDate(true).ToUTF8(), "5/1/2024");
    EXPECT_EQ(t.FormatDate(false).ToUTF8(), "Wednesday, May 01, 2024");
    EXPECT_EQ(t.FormatTime().ToUTF8(), "01:02PM");
    // The short form with a two-digit month.
    EXPECT_EQ(TAVTime(1733011200).FormatDate(true).ToUTF8(), "12/1/2024");
    if (saved)
        ::setenv("TZ", savedTz.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

TEST(TAVFileTest, ExistsForAnyEntry)
{
    TempDir dir;
    qrtest::spit(dir.file("f"), "x");
    std::filesystem::create_symlink(dir.file("missing"), dir.file("dangling"));
    // An empty path and a default-constructed file both report absent.
    EXPECT_FALSE(TAVFile(TAVString("")).Exists());
    EXPECT_FALSE(TAVFile().Exists());
    EXPECT_TRUE(TAVFile(TAVString(dir.file("f"))).Exists());
    EXPECT_TRUE(TAVFile(TAVString(dir.path())).Exists());
    // A dangling link counts as present, so the entry itself is checked, not its target.
    EXPECT_TRUE(TAVFile(TAVString(dir.file("dangling"))).Exists());
    EXPECT_FALSE(TAVFile(TAVString(dir.file("missing"))).Exists());
}

TEST(SPStringTest, SearchSubstringReplaceAppend)
{
    SPString s("a-b-c");
    // Find returns a zero-based position, searching from an optional start index, and npos when
    // nothing matches.
    EXPECT_EQ(s.Find("-"), 1u);
    EXPECT_EQ(s.Find("-", 2), 3u);
    EXPECT_EQ(s.Find("x"), SPString::npos);
    EXPECT_EQ(s.SubString(2, 1).Str(), "b");
    // A start beyond the end gives an empty string.
    EXPECT_EQ(s.SubString(9).Str(), "");
    // Replace works left to right without rescanning inserted text and returns the count: "a-b-c"
    // becomes "a--b--c" with 2 replacements.
    EXPECT_EQ(s.Replace("-", "--"), 2u);
    EXPECT_EQ(s.Str(), "a--b--c");
    // An empty pattern replaces nothing and returns 0.
    EXPECT_EQ(s.Replace("", "x"), 0u);
    // Append changes the string and returns a string whose text is the appended result.
    EXPECT_EQ(s.Append("!").Str(), "a--b--c!");

    SPUString w(L"<a><a>");
    // Starting at 1 skips the first "<a>" and finds the second at 3.
    EXPECT_EQ(w.Find(L"<a>", 1), 3u);
    EXPECT_EQ(w.Replace(L"a", L"b"), 2u);
    EXPECT_EQ(w.Str(), L"<b><b>");
    EXPECT_EQ(w.SubString(3).Str(), L"<b>");
    EXPECT_EQ(w.Append(L'!').Str(), L"<b><b>!");
}

TEST(SPStringTest, ConvertsInTheCurrentLocale)
{
    // The locale is process-wide, so it is saved here and restored at the end.
    std::string saved = std::setlocale(LC_CTYPE, nullptr);
    // In the C locale a byte above 0x7F is not a character; it keeps its value.
    ASSERT_NE(std::setlocale(LC_CTYPE, "C"), nullptr);
    EXPECT_EQ(SPString("a\xE9").ToWide().Str(), L"a\u00E9");
    // A character the C locale cannot represent narrows to '?'.
    EXPECT_EQ(SPUString(L"a\u20AC").ToNarrow().Str(), "a?");
    // The UTF-8 checks run only where that locale exists.
    if (std::setlocale(LC_CTYPE, "C.UTF-8")) {
        // The invalid byte 0xFF keeps its value as a wide character, while the valid sequence
        // before it decodes to one character.
        EXPECT_EQ(SPString("\xC3\xA9\xFFz").ToWide().Str(), L"\u00E9\u00FFz");
        EXPECT_EQ(SPUString(L"\u00E9").ToNarrow().Str(), "\xC3\xA9");
        // Building an SPUString from an SPString converts through the current locale.
        EXPECT_EQ(SPUString(SPString("\xE2\x82\xAC")).Str(), L"\u20AC");
    }
    std::setlocale(LC_CTYPE, saved.c_str());
}

TEST(SPModuleFileTest, LoadsUtf16WithByteOrderMarkByteWise)
{
    TempDir dir;
    // "abc\n" then U+00E9 in UTF-16LE, behind the byte-order mark.
    qrtest::spit(dir.file("u16.xml"), std::string("\xFF\xFE"
                                                  "a\0b\0c\0\n\0\xE9\0",
                                                  12));
    SPModuleFile f;
    f.Load(dir.file("u16.xml"));
    EXPECT_TRUE(f.IsUnicode());
    EXPECT_EQ(f.Text().Str(), L"abc\n\u00E9");
    EXPECT_EQ(f.Name().Str(), dir.file("u16.xml"));

    qrtest::spit(dir.file("plain.xml"), "<a>\nb</a>");
    // Loading again into the same object replaces the text and clears the unicode flag.
    f.Load(dir.file("plain.xml"));
    EXPECT_FALSE(f.IsUnicode());
    EXPECT_EQ(f.Text().Str(), L"<a>\nb</a>");
}

TEST(SPModuleFileTest, RaisesNumberedExceptions)
{
    TempDir dir;
    // A socket exists but cannot be opened, even by root.
    std::string sock = dir.file("sock");
    // A bound Unix socket gives a path that exists but cannot be opened as a file.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", sock.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

    struct Case {
        std::string path;
        uint32_t number;
    };
    // A missing file, a folder and an empty path all raise 6047; only the existing but unopenable
    // socket raises 6046.
    const Case cases[] = {{dir.file("missing"), 6047}, {dir.path(), 6047}, {"", 6047}, {sock, 6046}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        SPModuleFile f;
        try {
            f.Load(c.path);
            ADD_FAILURE() << "no exception";
        } catch (const SPException& e) {
            EXPECT_EQ(e.Number(), c.number);
            // The exceptions carry only their number and no text.
            EXPECT_TRUE(e.Text().IsEmpty());
        }
    }
    ::close(fd);
}

TEST(SPXMLObjectTest, FindsElementsByTextSearch)
{
    struct Case {
        const char* name;
        const wchar_t* text;
        const wchar_t* tag;
        const wchar_t* element;
        const wchar_t* content;
    };
    // GetElement is a plain text search: a name followed by another letter, as in "<Rules" or
    // "<RuleSet", is not a match; the element ends at the first end tag of that name or at "/>";
    // comments are searched like any other text, and any case lacking either end yields empty
    // strings.
    const Case cases[] = {
        {"longer name first", L"<Rules><Rule index=\"1\">x</Rule></Rules>", L"Rule", L"<Rule index=\"1\">x</Rule>",
         L"x"},
        {"self-closing", L"<a><Rule index=\"2\"/><Rule>y</Rule></a>", L"Rule", L"<Rule index=\"2\"/>", L""},
        {"name ends at a line break", L"<RuleSet/><Rule\n a=\"1\">z</Rule>", L"Rule", L"<Rule\n a=\"1\">z</Rule>",
         L"z"},
        {"nested takes the first end tag", L"<A><A>i</A>o</A>", L"A", L"<A><A>i</A>", L"<A>i"},
        {"missing", L"<a>b</a>", L"Rule", L"", L""},
        {"no end tag", L"<Rule>x", L"Rule", L"", L""},
        {"no closing bracket", L"<Rule", L"Rule", L"", L""},
        {"processing instruction passed over", L"<?xml version=\"1.0\"?><x/>", L"?xml", L"", L""},
        {"comments are not recognised", L"<!-- <Rule>c</Rule> --><Rule>d</Rule>", L"Rule", L"<Rule>c</Rule>", L"c"},
        {"empty tag name", L"<a/>", L"", L"", L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SPXMLObject xml{SPUString(c.text)};
        EXPECT_EQ(xml.GetElement(c.tag).Str(), c.element);
        // The content is the text between the opening tag's '>' and the end tag, and is empty for
        // a self-closing element.
        EXPECT_EQ(xml.GetContent(c.tag).Str(), c.content);
    }
}

TEST(SPXMLObjectTest, GetElementsInDocumentOrder)
{
    // The last "<Rule>open" has no end tag of its own before "</R>", so only three elements come
    // back.
    SPXMLObject xml{SPUString(L"<R><Rule>1</Rule><Rules><Rule/></Rules><Rule a='b'>3</Rule><Rule>open</R>")};
    std::vector<SPUString> got = xml.GetElements(L"Rule");
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].Str(), L"<Rule>1</Rule>");
    EXPECT_EQ(got[1].Str(), L"<Rule/>");
    EXPECT_EQ(got[2].Str(), L"<Rule a='b'>3</Rule>");
    // No match gives an empty vector.
    EXPECT_TRUE(xml.GetElements(L"None").empty());
}

TEST(SPXMLObjectTest, LoadsAFileAndKeepsTheWholeText)
{
    TempDir dir;
    // UTF-16LE behind a byte-order mark; the length of 18 is passed because the text holds NULs.
    qrtest::spit(dir.file("package.xml"), std::string("\xFF\xFE<\0A\0>\0\n\0<\0/\0A\0>\0", 18));
    SPXMLObject xml;
    xml.Load(dir.file("package.xml"));
    EXPECT_EQ(xml.GetText().Str(), L"<A>\n</A>");
    EXPECT_EQ(xml.GetContent(L"A").Str(), L"\n");
    // No validation.xml exists, so Load throws, and the text from the earlier load is left intact.
    EXPECT_THROW(xml.Load(dir.file("validation.xml")), SPException);
    EXPECT_EQ(xml.GetText().Str(), L"<A>\n</A>");
}
