#pragma once
// Keys and signatures in signify's text formats: a line "untrusted comment:
// ...", then one line of base64. A public key is "Ed", an 8-byte key number
// and the 32-byte Ed25519 key; a signature is "Ed", the key number and the
// 64-byte signature. An embedded signature (signify -S -e) is followed by the
// message it signs. Pure functions over bytes.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace package_signature
{

using KeyNumber = std::array<uint8_t, 8>;
using Ed25519Key = std::array<uint8_t, 32>;
using Ed25519Signature = std::array<uint8_t, 64>;
using Sha512Digest = std::array<uint8_t, 64>;

inline constexpr std::string_view kCommentHeader = "untrusted comment: ";
// signify refuses longer comments.
inline constexpr size_t kMaxCommentLength = 1023;

struct PublicKey {
    KeyNumber number{};
    Ed25519Key key{};
    std::string origin; // where it came from, for messages
};

// One embedded signature: its comment line's text, the signature and the message after it.
struct SignatureBlock {
    std::string comment;
    KeyNumber key_number{};
    Ed25519Signature signature{};
    std::string message;
};

// 16 lower-case hexadecimal digits.
std::string key_number_text(const KeyNumber& number);

std::string base64_encode(std::string_view bytes);
// Strict: standard alphabet, padding as required, nothing else; nullopt otherwise.
std::optional<std::string> base64_decode(std::string_view text);

// The comment line and the base64 line of a key or signature file; nullopt with
// *err when the text has another shape. *rest receives what follows the
// base64 line.
std::optional<std::string> parse_b64_file(std::string_view text, std::string* comment, std::string_view* rest,
                                          std::string* err);
std::string format_b64_file(std::string_view comment, std::string_view bytes);

// A ".pub" file; trailing text after the key line is refused.
std::optional<PublicKey> parse_public_key(std::string_view text, std::string* err);
std::string format_public_key(const PublicKey& key, std::string_view comment);

// The message a package signature signs: "SHA512 (body) = <hex>\n".
std::string signed_message(const Sha512Digest& digest);
// The digest named by such a message; nullopt for any other text.
std::optional<Sha512Digest> digest_of_message(std::string_view message);

// The signature blocks a package's archive comment holds, one after the
// other: each is a comment line, a base64 line and the one-line message.
// nullopt with *err for anything else (a cut or damaged block, stray text,
// none or more than kMaxSignatureBlocks blocks).
inline constexpr size_t kMaxSignatureBlocks = 2;
std::optional<std::vector<SignatureBlock>> parse_signature_blocks(std::string_view comment, std::string* err);
std::string format_signature_block(const SignatureBlock& block);

} // namespace package_signature
