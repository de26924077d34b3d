/*
 * Reads and writes the signify-style text for keys and signatures: a comment line behind a fixed
 * header, then one base64 line whose bytes start with "Ed" and an 8-byte key number. A public key
 * adds 32 key bytes and ends there; a signature block adds 64 signature bytes and one message line
 * naming a SHA-512 digest in hex. Parsing is strict throughout, so one text has one reading, and
 * each format_ function writes what its parser accepts.
 */
#include "qr_package_signature/signify_format.h"

#include <cstring>

namespace package_signature
{
namespace
{

// The standard base64 alphabet; a character's index is its digit value.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kMessagePrefix = "SHA512 (body) = ";
// Decoded sizes: "Ed", the 8-byte key number, then a 32-byte key or a 64-byte signature, giving 42
// and 74 bytes.
constexpr size_t kPublicKeyBytes = 2 + 8 + 32;
constexpr size_t kSignatureBytes = 2 + 8 + 64;

int b64_value(char c)
{
    // '\0' is checked first because strchr finds the string's terminator and would give it value
    // 64.
    const char* p = c ? std::strchr(kAlphabet, c) : nullptr;
    return p ? static_cast<int>(p - kAlphabet) : -1;
}

void set_err(std::string* err, std::string text)
{
    if (err)
        *err = std::move(text);
}

int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1; // upper case is refused: the message is compared as text
}

} // namespace

std::string key_number_text(const KeyNumber& number)
{
    // Two lowercase hex digits per byte, high nibble first: an 8-byte number becomes 16
    // characters.
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : number) {
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
    return out;
}

std::string base64_encode(std::string_view bytes)
{
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    // Three bytes give four characters; a short last group is padded, e.g. "M" (0x4D) gives
    // "TQ==".
    for (size_t i = 0; i < bytes.size(); i += 3) {
        uint32_t v = static_cast<uint8_t>(bytes[i]) << 16;
        if (i + 1 < bytes.size())
            v |= static_cast<uint8_t>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size())
            v |= static_cast<uint8_t>(bytes[i + 2]);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? kAlphabet[v & 63] : '=';
    }
    return out;
}

std::optional<std::string> base64_decode(std::string_view text)
{
    // Only whole groups of four are accepted; an empty text decodes to an empty string.
    if (text.size() % 4 != 0)
        return std::nullopt;
    std::string out;
    for (size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int v[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = text[i + k];
            // '=' is allowed only in the last group's third and fourth places, and any later
            // non-'=' is refused, so "TQ=A" fails.
            if (c == '=' && last && k >= 2) {
                v[k] = 0;
                ++pad;
                continue;
            }
            if (pad || (v[k] = b64_value(c)) < 0)
                return std::nullopt;
        }
        const uint32_t w = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
        // Bits that padding drops must be zero, so every text has one reading.
        if ((pad == 1 && (w & 0xFF)) || (pad == 2 && (w & 0xFFFF)))
            return std::nullopt;
        // One '=' leaves two bytes, two leave one: "TQ==" gives 0x4D, while "TR==" is refused
        // because R sets a dropped bit.
        out += static_cast<char>(w >> 16);
        if (pad < 2)
            out += static_cast<char>((w >> 8) & 0xFF);
        if (pad < 1)
            out += static_cast<char>(w & 0xFF);
    }
    return out;
}

std::optional<std::string> parse_b64_file(std::string_view text, std::string* comment, std::string_view* rest,
                                          std::string* err)
{
    const size_t comment_end = text.find('\n');
    // The first line must start with the header and end in a newline.
    if (comment_end == std::string_view::npos || text.substr(0, kCommentHeader.size()) != kCommentHeader) {
        set_err(err, "no line \"untrusted comment: ...\"");
        return std::nullopt;
    }
    const std::string_view c = text.substr(kCommentHeader.size(), comment_end - kCommentHeader.size());
    if (c.size() > kMaxCommentLength || c.find('\0') != std::string_view::npos) {
        set_err(err, "comment line too long or not text");
        return std::nullopt;
    }
    const size_t b64_end = text.find('\n', comment_end + 1);
    if (b64_end == std::string_view::npos) {
        set_err(err, "cut short after the comment line");
        return std::nullopt;
    }
    // The second line, without its newline, must be strict base64.
    auto bytes = base64_decode(text.substr(comment_end + 1, b64_end - comment_end - 1));
    if (!bytes) {
        set_err(err, "damaged base64 line");
        return std::nullopt;
    }
    // Only the leading "Ed" is checked here; callers check the size for a key or a signature.
    if (bytes->size() < 2 || bytes->compare(0, 2, "Ed") != 0) {
        set_err(err, "not an Ed25519 key or signature");
        return std::nullopt;
    }
    if (comment)
        comment->assign(c);
    // rest is a view into text and is valid only while the caller's text is.
    if (rest)
        *rest = text.substr(b64_end + 1);
    return bytes;
}

std::string format_b64_file(std::string_view comment, std::string_view bytes)
{
    return std::string(kCommentHeader) + std::string(comment) + "\n" + base64_encode(bytes) + "\n";
}

std::optional<PublicKey> parse_public_key(std::string_view text, std::string* err)
{
    std::string_view rest;
    auto bytes = parse_b64_file(text, nullptr, &rest, err);
    if (!bytes)
        return std::nullopt;
    // A key file holds nothing after its base64 line, not even a blank line.
    if (bytes->size() != kPublicKeyBytes || !rest.empty()) {
        set_err(err, "not a public key");
        return std::nullopt;
    }
    PublicKey key;
    std::memcpy(key.number.data(), bytes->data() + 2, 8);
    std::memcpy(key.key.data(), bytes->data() + 10, 32);
    return key;
}

std::string format_public_key(const PublicKey& key, std::string_view comment)
{
    std::string bytes = "Ed";
    bytes.append(reinterpret_cast<const char*>(key.number.data()), key.number.size());
    bytes.append(reinterpret_cast<const char*>(key.key.data()), key.key.size());
    return format_b64_file(comment, bytes);
}

std::string signed_message(const Sha512Digest& digest)
{
    static constexpr char kHex[] = "0123456789abcdef";
    // Prefix, 128 lowercase hex digits and a newline: 16 + 128 + 1 = 145 characters, the exact
    // length digest_of_message demands.
    std::string out(kMessagePrefix);
    for (uint8_t b : digest) {
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
    return out + "\n";
}

std::optional<Sha512Digest> digest_of_message(std::string_view message)
{
    // Exact inverse of signed_message: any other length, prefix, missing final newline or
    // upper-case hex is refused.
    if (message.size() != kMessagePrefix.size() + 128 + 1 ||
        message.substr(0, kMessagePrefix.size()) != kMessagePrefix || message.back() != '\n')
        return std::nullopt;
    Sha512Digest d{};
    const std::string_view hex = message.substr(kMessagePrefix.size(), 128);
    for (size_t i = 0; i < d.size(); ++i) {
        const int hi = hex_value(hex[2 * i]), lo = hex_value(hex[2 * i + 1]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        d[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    return d;
}

std::optional<std::vector<SignatureBlock>> parse_signature_blocks(std::string_view comment, std::string* err)
{
    std::vector<SignatureBlock> blocks;
    while (!comment.empty()) {
        const std::string n = std::to_string(blocks.size() + 1);
        // The limit is checked before parsing another block, so any bytes after the last allowed
        // block are refused.
        if (blocks.size() == kMaxSignatureBlocks) {
            set_err(err, "more than " + std::to_string(kMaxSignatureBlocks) + " signature blocks");
            return std::nullopt;
        }
        SignatureBlock b;
        std::string_view rest;
        std::string why;
        auto bytes = parse_b64_file(comment, &b.comment, &rest, &why);
        if (!bytes) {
            set_err(err, "signature block " + n + ": " + why);
            return std::nullopt;
        }
        if (bytes->size() != kSignatureBytes) {
            set_err(err, "signature block " + n + ": not a signature");
            return std::nullopt;
        }
        std::memcpy(b.key_number.data(), bytes->data() + 2, 8);
        std::memcpy(b.signature.data(), bytes->data() + 10, 64);
        // The signed message is the single line after the base64 line, newline included.
        const size_t end = rest.find('\n');
        if (end == std::string_view::npos) {
            set_err(err, "signature block " + n + ": the signed message is cut short");
            return std::nullopt;
        }
        b.message.assign(rest.substr(0, end + 1));
        if (!digest_of_message(b.message)) {
            set_err(err, "signature block " + n + ": the signed message is not \"SHA512 (body) = ...\"");
            return std::nullopt;
        }
        // The comment is consumed block by block; trailing bytes that do not form a whole block
        // fail the parse instead of being ignored.
        comment = rest.substr(end + 1);
        blocks.push_back(std::move(b));
    }
    // An empty comment gives no blocks and is refused.
    if (blocks.empty()) {
        set_err(err, "no signature block");
        return std::nullopt;
    }
    return blocks;
}

std::string format_signature_block(const SignatureBlock& block)
{
    std::string bytes = "Ed";
    bytes.append(reinterpret_cast<const char*>(block.key_number.data()), block.key_number.size());
    bytes.append(reinterpret_cast<const char*>(block.signature.data()), block.signature.size());
    // The message already ends in a newline, so blocks written one after another parse back in
    // order.
    return format_b64_file(block.comment, bytes) + block.message;
}

} // namespace package_signature
