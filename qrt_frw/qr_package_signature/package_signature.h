#pragma once
// The signature of a package: the archive comment holds one or two signature
// blocks (signify_format.h) whose message is the SHA-512 of the body, every
// byte before the comment with the end record's comment-length field read as
// 0 (the unsigned package as mkpackage writes it). So the signature covers the
// framework, every member and every ZIP structure. An archive comment that
// does not begin like a block is no signature (the package counts as
// unsigned). A second block lets a
// package carry the old and the new key while keys are rotated.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qr_package_signature/signify_format.h"

namespace package_signature
{

// Where the archive comment of a file lies.
struct PackageTail {
    uint64_t comment_offset = 0; // first byte of the comment = end of the body
    uint64_t length_field = 0;   // offset of the end record's comment-length field
    std::string comment;
};

// Finds the end record whose comment runs exactly to the end of the file;
// nullopt with *err when there is none (not a package, bytes appended, a
// damaged length field).
std::optional<PackageTail> locate_tail(int fd, uint64_t file_size, std::string* err);

// SHA-512 of the body, read with pread in pieces (constant memory, the
// descriptor's offset untouched). With copy_to, each piece is also written
// there: the copy holds exactly the bytes the digest covers.
bool hash_body(int fd, const PackageTail& tail, Sha512Digest* digest, std::string* err, int copy_to = -1);

enum class Status { Verified, Unsigned, Invalid, Skipped };
// "verified", "unsigned", "invalid", "skipped".
const char* status_text(Status status);

struct Verdict {
    Status status = Status::Invalid;
    std::string key_number; // the key that verified, or the one that failed; "" when none
    std::string reason;     // why it is not verified; "" when verified
    bool allowed = false;   // the run may go on
};

// What a check found out about a package.
struct Findings {
    bool readable = true; // the tail was found and, when signed, the body hashed
    std::string damage;   // why not readable, or why the comment is no signature
    bool signed_ = false; // the comment begins like a signature block
    std::vector<SignatureBlock> blocks;
    Sha512Digest digest{}; // of the body; only when signed (all zero otherwise)
};

// The policy, a function of its inputs: any block whose key is trusted, whose
// signature verifies and whose message names this body accepts. A signature
// that does not verify is refused even with skip (-n); an unsigned package is
// refused when a key is trusted, unless skip; with no trusted key it runs.
Verdict judge(const Findings& findings, const std::vector<PublicKey>& trusted, bool skip);

// Reads the package in fd (file_size bytes) and fills the findings; the body
// is hashed only when the comment is a signature.
Findings examine(int fd, uint64_t file_size);

// Ed25519 verification of message with key.
bool ed25519_verify(const Ed25519Key& key, const std::string& message, const Ed25519Signature& signature);

} // namespace package_signature
