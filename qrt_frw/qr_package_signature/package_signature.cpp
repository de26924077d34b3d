/*
 * Verifies a package signature in three steps. locate_tail finds the ZIP end record and its
 * comment. hash_body takes the SHA-512 of everything before the comment, with the comment-length
 * field counted as zero. judge weighs the parsed blocks against the trusted keys. examine chains
 * the first two with the block parser and does not hash when the comment is no signature.
 */
#include "qr_package_signature/package_signature.h"

#include <nettle/eddsa.h>
#include <nettle/sha2.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "util/file_io.h"
#include "util/little_endian.h"

namespace package_signature
{
namespace
{

// The end record's signature, its size without comment, the largest comment its 16-bit length
// allows, and the 1 MiB hashing piece.
constexpr uint32_t kEndSig = 0x06054b50;
constexpr size_t kEndSize = 22;
constexpr size_t kMaxComment = 0xFFFF;
constexpr size_t kHashPiece = 1u << 20;

} // namespace

std::optional<PackageTail> locate_tail(int fd, uint64_t file_size, std::string* err)
{
    if (file_size < kEndSize) {
        *err = "no ZIP end record (file too short)";
        return std::nullopt;
    }
    // The end record lies within the last 22 + 65535 bytes, so only that tail is read; a shorter
    // file is read whole.
    const uint64_t tail_len = std::min<uint64_t>(file_size, kEndSize + kMaxComment);
    std::vector<unsigned char> tail(tail_len);
    if (!util::pread_exact(fd, tail.data(), tail.size(), file_size - tail_len)) {
        *err = std::string("cannot read the package: ") + std::strerror(errno);
        return std::nullopt;
    }
    // The same end record the archive reader takes: the last one whose comment runs to the end of the file.
    for (size_t i = tail.size() - kEndSize + 1; i-- > 0;) {
        const unsigned char* p = tail.data() + i;
        const size_t comment_len = util::le16(p + 20);
        // A candidate needs the signature and a comment length reaching exactly to the end: in a
        // 100-byte file with a record at 78 and length 0, 100 - 78 - 22 = 0 matches.
        if (util::le32(p) != kEndSig || comment_len != tail.size() - i - kEndSize)
            continue;
        PackageTail t;
        // Offsets are absolute: in that example the length field is at 0 + 78 + 20 = 98 and the
        // comment starts at 100, the file's end.
        t.length_field = file_size - tail_len + i + 20;
        t.comment_offset = t.length_field + 2;
        t.comment.assign(reinterpret_cast<const char*>(p + kEndSize), comment_len);
        return t;
    }
    *err = "no ZIP end record at the end of the file (bytes appended or cut off)";
    return std::nullopt;
}

bool hash_body(int fd, const PackageTail& tail, Sha512Digest* digest, std::string* err, int copy_to)
{
    sha512_ctx ctx;
    sha512_init(&ctx);
    auto buf = std::make_unique<unsigned char[]>(kHashPiece);
    // Reads up to, not including, the length field, in pieces of at most 1 MiB, so memory stays
    // fixed whatever the package size.
    for (uint64_t off = 0; off < tail.length_field;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(kHashPiece, tail.length_field - off));
        // A failed read with errno still zero is reported as a file that shrank after its size was
        // taken.
        if (!util::pread_exact(fd, buf.get(), n, off)) {
            *err = std::string("cannot read the package: ") + (errno ? std::strerror(errno) : "file shrank");
            return false;
        }
        sha512_update(&ctx, n, buf.get());
        // Each piece is written to the copy right after it is hashed; a failed write ends the hash
        // with an error.
        if (copy_to >= 0 && !util::write_all(copy_to, std::string_view(reinterpret_cast<char*>(buf.get()), n))) {
            *err = std::string("cannot write the copy: ") + std::strerror(errno);
            return false;
        }
        off += n;
    }
    // The comment-length field counts as 0: the body is the package before it was signed.
    const unsigned char zero[2] = {0, 0};
    sha512_update(&ctx, sizeof zero, zero);
    sha512_digest(&ctx, digest->size(), digest->data());
    return true;
}

const char* status_text(Status status)
{
    switch (status) {
    case Status::Verified:
        return "verified";
    case Status::Unsigned:
        return "unsigned";
    case Status::Skipped:
        return "skipped";
    case Status::Invalid:
        break;
    }
    // Invalid, and any value outside the enum, ends here.
    return "invalid";
}

bool ed25519_verify(const Ed25519Key& key, const std::string& message, const Ed25519Signature& signature)
{
    // nettle returns 1 only when the 64-byte signature is valid for the whole message under the
    // 32-byte key.
    return ed25519_sha512_verify(key.data(), message.size(), reinterpret_cast<const uint8_t*>(message.data()),
                                 signature.data()) == 1;
}

Findings examine(int fd, uint64_t file_size)
{
    Findings f;
    auto tail = locate_tail(fd, file_size, &f.damage);
    if (!tail) {
        f.readable = false;
        return f;
    }
    // A comment of another tool is no signature; one that begins like a block, however short, is one.
    const std::string_view start = std::string_view(tail->comment).substr(0, kCommentHeader.size());
    f.signed_ = !start.empty() && kCommentHeader.starts_with(start);
    if (!f.signed_)
        return f; // nothing to compare a digest with: the body is not read (half of an update's start-up otherwise)
    if (!hash_body(fd, *tail, &f.digest, &f.damage)) {
        f.readable = false;
        return f;
    }
    // A parse failure leaves blocks empty and the reason in damage, which judge reports as a
    // damaged signature.
    auto blocks = parse_signature_blocks(tail->comment, &f.damage);
    if (blocks)
        f.blocks = std::move(*blocks);
    return f;
}

Verdict judge(const Findings& f, const std::vector<PublicKey>& trusted, bool skip)
{
    Verdict v;
    if (!f.readable) {
        v.reason = f.damage;
        return v;
    }
    if (!f.signed_) {
        // The unsigned case is the only one -n changes, and with no trusted key it runs regardless
        // of skip.
        if (trusted.empty()) {
            v.status = Status::Unsigned;
            v.reason = "the package is not signed and no trusted key is configured";
            v.allowed = true;
        } else if (skip) {
            v.status = Status::Skipped;
            v.reason = "the package is not signed; verification skipped (-n)";
            v.allowed = true;
        } else {
            v.status = Status::Unsigned;
            v.reason = "the package is not signed";
        }
        return v;
    }
    if (f.blocks.empty()) {
        v.reason = "damaged signature: " + f.damage;
        return v;
    }
    // Signed but with nothing to check against: refused, naming the first block's key.
    if (trusted.empty()) {
        v.key_number = key_number_text(f.blocks.front().key_number);
        v.reason = "no trusted key (signed with key " + v.key_number + ")";
        return v;
    }
    // The most telling failure wins: a body that changed, then a signature that fails, then an unknown key.
    enum { Unknown, BadSignature, Modified } worst = Unknown;
    std::string worst_key;
    for (const auto& b : f.blocks) {
        const std::string number = key_number_text(b.key_number);
        // Each block is tried against every trusted key with its number; a failure does not stop
        // the search, so another key or block can still verify.
        for (const auto& k : trusted) {
            if (k.number != b.key_number)
                continue;
            // BadSignature never replaces a Modified already found, while Modified always
            // overwrites.
            if (!ed25519_verify(k.key, b.message, b.signature)) {
                if (worst < BadSignature)
                    worst = BadSignature, worst_key = number;
                continue;
            }
            // The parser already validated the message, so digest_of_message holds a value here.
            if (digest_of_message(b.message) != f.digest) {
                worst = Modified, worst_key = number;
                continue;
            }
            v.status = Status::Verified;
            v.key_number = number;
            v.allowed = true;
            return v;
        }
    }
    // No block's key is trusted: every block's number is listed, e.g. "unknown key
    // 0123456789abcdef, fedcba9876543210".
    if (worst == Unknown) {
        std::string numbers;
        for (const auto& b : f.blocks)
            numbers += (numbers.empty() ? "" : ", ") + key_number_text(b.key_number);
        v.key_number = key_number_text(f.blocks.front().key_number);
        v.reason = "unknown key " + numbers + " (not among the trusted keys)";
    } else {
        v.key_number = worst_key;
        v.reason = worst == Modified ? "package modified after signing (key " + worst_key + ")"
                                     : "the signature of key " + worst_key + " does not verify";
    }
    return v;
}

} // namespace package_signature
