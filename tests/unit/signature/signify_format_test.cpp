/*
 * Tests the text format of keys and signatures: strict base64, public keys written as an
 * "untrusted comment:" line followed by one base64 line, and signature blocks whose signed message
 * is "SHA512 (body) = " with the digest in hex. Each format function must round-trip through its
 * parser. Each refusal must give its exact error text, numbered by block where a comment holds
 * several.
 */
#include "qr_package_signature/signify_format.h"

#include <gtest/gtest.h>

using namespace package_signature;

namespace
{

// The signature is a fixed fill, not a real signature; the parser accepts it, so these tests check
// the layout alone.
SignatureBlock sample_block(uint8_t key_byte, uint8_t digest_byte)
{
    SignatureBlock b;
    b.comment = "verify with vendor.pub";
    b.key_number.fill(key_byte);
    b.signature.fill(0x5a);
    Sha512Digest d;
    d.fill(digest_byte);
    b.message = signed_message(d);
    return b;
}

} // namespace

TEST(SignifyFormat, Base64IsStrict)
{
    // Lengths 0 to 4, and bytes that are zero or have the high bit set, cover no padding, one pad
    // character and two.
    for (const std::string& s : {std::string(), std::string("E"), std::string("Ed"), std::string("EdX"),
                                 std::string("EdXY"), std::string("\0\xff\x10", 3)}) {
        SCOPED_TRACE(s);
        EXPECT_EQ(base64_decode(base64_encode(s)), s);
    }
    // Wrong length, stray characters, padding in the middle, bits that padding drops not zero.
    for (const char* bad : {"RWQ", "RW Q=", "RQ==RWRW", "RWR=", "RWS==", "R\nW=", "RW-_"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(base64_decode(bad));
    }
}

TEST(SignifyFormat, PublicKeyRoundTripAndRefusals)
{
    PublicKey k;
    k.number = {1, 2, 3, 4, 5, 6, 7, 8};
    k.key.fill(9);
    const std::string text = format_public_key(k, "vendor public key");
    EXPECT_EQ(text.rfind("untrusted comment: vendor public key\nRWQBAgMEBQYHCAkJ", 0), 0u);
    auto back = parse_public_key(text, nullptr);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->number, k.number);
    EXPECT_EQ(back->key, k.key);
    // The number text gives each byte as two hex digits, in order.
    EXPECT_EQ(key_number_text(k.number), "0102030405060708");

    std::string err;
    const std::string sig = format_signature_block(sample_block(1, 2));
    // The refusals, in order: a wrong first line, a missing final newline, an extra line, the
    // first two lines of a signature block read as a key, a payload whose leading bytes mark no
    // Ed25519 key, and a 1024-character comment.
    const struct {
        std::string text, error;
    } bad[] = {
        {"comment: x\n" + text.substr(text.find('\n') + 1), "no line \"untrusted comment: ...\""},
        {text.substr(0, text.size() - 1), "cut short after the comment line"},
        {text + "more\n", "not a public key"},
        {sig.substr(0, sig.find('\n', sig.find('\n') + 1) + 1), "not a public key"},
        {"untrusted comment: x\n" + base64_encode(std::string("Ex") + std::string(40, 'a')) + "\n",
         "not an Ed25519 key or signature"},
        {"untrusted comment: " + std::string(1024, 'c') + "\n" + text.substr(text.find('\n') + 1),
         "comment line too long or not text"},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.text);
        EXPECT_FALSE(parse_public_key(c.text, &err));
        EXPECT_EQ(err, c.error);
    }
}

TEST(SignifyFormat, SignatureBlocksOfAComment)
{
    const std::string one = format_signature_block(sample_block(1, 0xab));
    const std::string two = format_signature_block(sample_block(2, 0xab));
    // Two blocks one after another form a valid comment.
    auto blocks = parse_signature_blocks(one + two, nullptr);
    ASSERT_TRUE(blocks);
    ASSERT_EQ(blocks->size(), 2u);
    EXPECT_EQ((*blocks)[1].key_number, sample_block(2, 0).key_number);
    std::string hex;
    // The digest was filled with 0xab, so the message carries 64 pairs "ab" in lowercase hex, 128
    // digits in all.
    for (int i = 0; i < 64; ++i)
        hex += "ab";
    EXPECT_EQ((*blocks)[0].message, "SHA512 (body) = " + hex + "\n");
    EXPECT_EQ(digest_of_message((*blocks)[0].message)->front(), 0xab);
    // Formatting a parsed block gives back the exact text it came from.
    EXPECT_EQ(format_signature_block((*blocks)[0]), one);

    std::string upper = one;
    // Changing the first hex digit to uppercase 'A' gets the message refused, so the hex must be
    // lowercase.
    upper[upper.find(" = ") + 3] = 'A';
    const struct {
        std::string comment, error;
    } bad[] = {
        {"", "no signature block"},
        {one + two + one, "more than 2 signature blocks"},
        {one.substr(0, one.size() - 1), "signature block 1: the signed message is cut short"},
        {one + two.substr(0, 50), "signature block 2: cut short after the comment line"},
        {one + "\n", "signature block 2: no line \"untrusted comment: ...\""},
        {upper, "signature block 1: the signed message is not \"SHA512 (body) = ...\""},
        {one.substr(0, one.find(" = ")) + " = 00\n",
         "signature block 1: the signed message is not \"SHA512 (body) = ...\""},
        {format_public_key(PublicKey{}, "k") + "SHA512 (body) = 00\n", "signature block 1: not a signature"},
    };
    // The error names the first failing block by its position, and a comment may hold at most two
    // blocks.
    for (const auto& c : bad) {
        SCOPED_TRACE(c.comment);
        std::string err;
        EXPECT_FALSE(parse_signature_blocks(c.comment, &err));
        EXPECT_EQ(err, c.error);
    }
}
