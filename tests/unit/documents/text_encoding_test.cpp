#include <gtest/gtest.h>

#include <string>

#include "document_test_support.h"
#include "qr_context_evaluator/document_reader/text_encoding.h"
#include "util/utf8.h"

using doctest::TempDir;
using doctest::utf16;

TEST(DocumentsTextEncoding, DecodeUtf16Text)
{
    struct Case {
        const char* name;
        std::string bytes;
        std::string text;
    };
    const std::string s = "<a>\xC3\xBC\xE2\x82\xAC\xF0\x9F\x98\x80</a>"; // u-umlaut, euro, emoji (surrogate pair)
    const Case cases[] = {
        {"LE with mark", utf16(s, true), s},
        {"BE with mark", utf16(s, false), s},
        {"LE without mark", utf16(s, true, false), s},
        {"BE without mark", utf16(s, false, false), s},
        {"UTF-8 with mark", "\xEF\xBB\xBF" + s, s},
        {"UTF-8 as is", s, s},
        {"empty", "", ""},
        {"mark only", "\xFF\xFE", ""},
        {"odd trailing byte", std::string("\xFF\xFE<\0a", 5), "<\xEF\xBF\xBD"},
        {"lone high surrogate", std::string("\xFF\xFE\x3D\xD8<\0", 6), "\xEF\xBF\xBD<"},
        {"lone low surrogate", std::string("\xFF\xFE\x00\xDC<\0", 6), "\xEF\xBF\xBD<"},
        {"high surrogate at the end", std::string("\xFF\xFE<\0\x3D\xD8", 6), "<\xEF\xBF\xBD"},
        {"NUL unit kept", std::string("\xFF\xFE\0\0", 4), std::string("\0", 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decode_utf16_text(c.bytes), c.text);
        EXPECT_EQ(utf16_decoding_keeps(c.bytes), c.text == c.bytes);
    }
}

TEST(DocumentsTextEncoding, FileReadInBlocksMatchesWholeDecoding)
{
    // Characters straddle the reader's block boundaries in every way: a text
    // of a 3-byte prefix shifts odd bytes and surrogate pairs across them.
    std::string text;
    for (int i = 0; i < 40000; ++i)
        text += i % 3 == 0 ? "\xF0\x9F\x98\x80" : i % 3 == 1 ? "\xE2\x82\xAC" : "a";
    TempDir dir;
    for (const std::string& prefix : {std::string(), std::string("x"), std::string("xy")}) {
        for (bool le : {true, false}) {
            SCOPED_TRACE(prefix + (le ? " LE" : " BE"));
            std::string bytes = utf16(prefix + text, le);
            std::string err;
            auto read = read_utf16_document(dir.write("doc.xml", bytes + std::string(1, 'z')), &err);
            ASSERT_TRUE(read.has_value()) << err;
            EXPECT_EQ(*read, prefix + text + "\xEF\xBF\xBD"); // the odd last byte
            EXPECT_EQ(decode_utf16_text(bytes), prefix + text);
        }
    }
    std::string err;
    EXPECT_FALSE(read_utf16_document(dir.file("missing.xml"), &err).has_value());
    EXPECT_EQ(err, "No such file or directory");
    EXPECT_FALSE(read_utf16_document(dir.path(), &err).has_value());
    EXPECT_EQ(err, "Is a directory");
}

TEST(DocumentsTextEncoding, Utf8CheckAtEveryAlignment)
{
    // ASCII is skipped 64 bytes, then a word, at a time: every sequence is
    // tried at each offset within a block and straddling the next one.
    struct Case {
        const char* name;
        std::string seq;
        bool valid;
    };
    const Case cases[] = {
        {"2-byte", "\xC3\xBC", true},         {"3-byte", "\xE2\x82\xAC", true},
        {"4-byte", "\xF0\x9F\x98\x80", true}, {"overlong", "\xC0\xAF", false},
        {"surrogate", "\xED\xA0\x80", false}, {"above U+10FFFF", "\xF4\x90\x80\x80", false},
        {"lone continuation", "\x80", false}, {"cut short", "\xE2\x82", false},
    };
    for (const Case& c : cases) {
        for (size_t at = 0; at < 140; ++at) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(at));
            std::string ascii(at, 'a');
            EXPECT_EQ(util::is_valid_utf8(ascii + c.seq + "bcdefghijklmnop"), c.valid);
            if (c.name != std::string("cut short")) { // at the end it is still cut short
                EXPECT_EQ(util::is_valid_utf8(ascii + c.seq), c.valid);
            }
        }
    }
}

TEST(DocumentsTextEncoding, LargeDocumentsReadWhole)
{
    // Over a megabyte the buffers are made resident up front; the bytes must
    // be unchanged and a bad byte near the end still found.
    std::string text = "<a>";
    while (text.size() < (3u << 20))
        text += "<b x=\"\xE2\x82\xAC\">text</b>\n";
    text += "</a>";
    TempDir dir;
    std::string err;
    auto read = read_utf8_document(dir.write("big.xml", text), &err);
    ASSERT_TRUE(read.has_value()) << err;
    EXPECT_EQ(*read, text);
    auto wide = read_utf16_document(dir.write("big16.xml", utf16(text)), &err);
    ASSERT_TRUE(wide.has_value()) << err;
    EXPECT_EQ(*wide, text);
    std::string bad = text;
    bad[bad.size() - 7] = '\xFF';
    EXPECT_FALSE(read_utf8_document(dir.write("bad.xml", bad), &err).has_value());
    EXPECT_EQ(err, "stream did not contain valid UTF-8");
}
