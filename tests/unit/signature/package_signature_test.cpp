/*
 * Tests the package signature check from raw bytes to verdict, and the loading of trusted keys.
 * Helpers derive a fixed Ed25519 key from a seed filled with one byte, sign the text
 * signed_message makes of a SHA-512 digest, and build a minimal package whose end record carries
 * the signature comment. examine reads an open file and reports whether the end record is sound,
 * whether the comment is a signature, the body digest and the parsed blocks. judge turns such
 * findings, a list of trusted keys and a skip flag into a verdict with status, permission, key
 * number and reason. load_trust_store collects built-in key texts and the .pub files of a folder,
 * and reports the first problem that makes it refuse.
 */
#include "qr_package_signature/package_signature.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <nettle/eddsa.h>
#include <nettle/sha2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "qr_package_signature/trust_store.h"
#include "temp_dir.h"
#include "util/file_io.h"
#include "util/unique_fd.h"

using namespace package_signature;

namespace
{

// A signing key as the tests need it: the private seed and the public key, which carries both the
// key number and the derived key bytes.
struct TestKey {
    std::array<uint8_t, 32> seed{};
    PublicKey pub;
};

// Filling seed and number with n makes make_key(n) produce the same pair each time, and keys for
// different n get different numbers, so judge can tell them apart.
TestKey make_key(uint8_t n)
{
    TestKey k;
    k.seed.fill(n);
    k.pub.number.fill(n);
    ed25519_sha512_public_key(k.pub.key.data(), k.seed.data());
    return k;
}

// The block's message is the text signed_message builds from the digest, and that text, not the
// raw digest, is what gets signed. Copying the key number lets judge find the trusted key for the
// block.
SignatureBlock sign(const TestKey& k, const Sha512Digest& digest)
{
    SignatureBlock b;
    b.comment = "verify with k.pub";
    b.key_number = k.pub.number;
    b.message = signed_message(digest);
    ed25519_sha512_sign(k.pub.key.data(), k.seed.data(), b.message.size(),
                        reinterpret_cast<const uint8_t*>(b.message.data()), b.signature.data());
    return b;
}

// A minimal "package": some bytes, then an end record with the comment.
std::string package_bytes(const std::string& body, const std::string& comment)
{
    // The end record is the four-byte signature, 16 zero bytes and the comment length low byte
    // first: 22 bytes before the comment. A 300-byte comment gives length bytes 0x2C and 0x01.
    std::string end("PK\x05\x06", 4);
    end += std::string(16, '\0');
    end += static_cast<char>(comment.size() & 0xff);
    end += static_cast<char>(comment.size() >> 8);
    return body + end + comment;
}

// Plain SHA-512 of the whole string through nettle, the value examine should report as the body
// digest.
Sha512Digest sha512(const std::string& s)
{
    Sha512Digest d{};
    sha512_ctx ctx;
    sha512_init(&ctx);
    sha512_update(&ctx, s.size(), reinterpret_cast<const uint8_t*>(s.data()));
    sha512_digest(&ctx, d.size(), d.data());
    return d;
}

// Each call overwrites pkg.bin in dir, so the loops reuse one file. examine gets the descriptor
// and the byte count, and the descriptor closes when UniqueFd leaves scope after examine returns.
Findings examine_bytes(const testsupport::TempDir& dir, const std::string& bytes)
{
    const std::string path = dir / "pkg.bin";
    EXPECT_TRUE(util::write_file(path, bytes));
    util::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    return examine(fd.get(), bytes.size());
}

} // namespace

TEST(PackageSignature, BodyIsEverythingBeforeTheCommentWithTheLengthReadAsZero)
{
    testsupport::TempDir dir;
    // Three MiB of body bytes, so the digest must be carried across several reads.
    const std::string framework(3 << 20, 'F'); // more than one read piece
    // The same body with an empty comment. Its digest equals what examine reports for the signed
    // package, which shows the digest covers everything before the comment with the length field
    // read as zero.
    const std::string unsigned_pkg = package_bytes(framework, "");
    const TestKey k = make_key(1);
    const std::string comment = format_signature_block(sign(k, sha512(unsigned_pkg)));
    Findings f = examine_bytes(dir, package_bytes(framework, comment));
    ASSERT_TRUE(f.readable) << f.damage;
    EXPECT_TRUE(f.signed_);
    EXPECT_EQ(f.digest, sha512(unsigned_pkg));
    ASSERT_EQ(f.blocks.size(), 1u);

    // No end record that reaches the end of the file: appended bytes, a changed length.
    for (const std::string& bad :
         {package_bytes(framework, comment) + "x",
          package_bytes(framework, comment + "x").substr(0, framework.size() + 22 + comment.size()),
          std::string("PK\x05\x06", 4)}) {
        // Each bad input lacks an end record that ends exactly at the end of the file: one byte is
        // appended, or the length claims one byte more than the comment present, or a bare record
        // signature is too short to hold a record.
        Findings g = examine_bytes(dir, bad);
        EXPECT_FALSE(g.readable);
        EXPECT_EQ(g.damage.rfind("no ZIP end record", 0), 0u) << g.damage;
    }
    // The comment of another tool is no signature.
    Findings other = examine_bytes(dir, package_bytes(framework, "made by zip 3.0"));
    EXPECT_TRUE(other.readable);
    EXPECT_FALSE(other.signed_);
    EXPECT_EQ(other.digest, Sha512Digest{}); // an unsigned body is not read
    // A comment that is just the word "untrusted" already counts as signed, though it holds no
    // complete block; refusing such damage is left to judge.
    EXPECT_TRUE(examine_bytes(dir, package_bytes(framework, "untrusted")).signed_);
}

TEST(PackageSignature, PolicyTable)
{
    // Three keys from seeds 1, 2 and 3, trusted or not depending on the case.
    const TestKey vendor = make_key(1), next = make_key(2), stranger = make_key(3);
    Sha512Digest body;
    body.fill(7);
    Sha512Digest other = body;
    // other differs from body in one bit, so a block signed over other fails the digest comparison
    // while its signature itself is sound.
    other[0] ^= 1;
    SignatureBlock forged = sign(vendor, body);
    // Flipping a signature bit keeps the message matching body but breaks Ed25519 verification,
    // the case reported as not verifying.
    forged.signature[5] ^= 1;

    // Builds findings by hand, skipping examine. A signed package without blocks gets the damage
    // text examine gives for a block cut after its comment line.
    auto findings = [&](std::vector<SignatureBlock> blocks, bool signed_ = true) {
        Findings f;
        f.digest = body;
        f.signed_ = signed_;
        f.blocks = std::move(blocks);
        if (signed_ && f.blocks.empty())
            f.damage = "signature block 1: cut short after the comment line";
        return f;
    };
    Findings unreadable;
    unreadable.readable = false;
    unreadable.damage = "no ZIP end record at the end of the file (bytes appended or cut off)";
    const std::string v = key_number_text(vendor.pub.number), s = key_number_text(stranger.pub.number);

    // Columns: findings, trusted keys, the skip flag the reasons call -n, then the expected
    // status, whether the run is allowed, the key number text and the reason. The skip flag lets
    // only an unsigned package through, as Skipped; modified, forged, damaged or unreadable ones
    // stay Invalid. With two blocks, one trusted key suffices whichever block it signs, and the
    // verdict names that key.
    const struct {
        const char* name;
        Findings f;
        std::vector<PublicKey> trusted;
        bool skip;
        Status status;
        bool allowed;
        std::string key, reason;
    } cases[] = {
        {"verified", findings({sign(vendor, body)}), {vendor.pub}, false, Status::Verified, true, v, ""},
        {"rotation: first block unknown",
         findings({sign(stranger, body), sign(vendor, body)}),
         {vendor.pub},
         false,
         Status::Verified,
         true,
         v,
         ""},
        {"rotation: either key",
         findings({sign(vendor, body), sign(next, body)}),
         {next.pub},
         false,
         Status::Verified,
         true,
         key_number_text(next.pub.number),
         ""},
        {"modified",
         findings({sign(vendor, other)}),
         {vendor.pub},
         true,
         Status::Invalid,
         false,
         v,
         "package modified after signing (key " + v + ")"},
        {"forged",
         findings({forged}),
         {vendor.pub},
         true,
         Status::Invalid,
         false,
         v,
         "the signature of key " + v + " does not verify"},
        {"unknown key",
         findings({sign(stranger, body)}),
         {vendor.pub},
         false,
         Status::Invalid,
         false,
         s,
         "unknown key " + s + " (not among the trusted keys)"},
        {"same number, other key",
         findings({sign(vendor, body)}),
         {[&] {
             // A trusted key that shares vendor's number but holds stranger's key bytes. The block
             // is matched by number and then fails to verify, so the reason is "does not verify",
             // not "unknown key".
             PublicKey k = stranger.pub;
             k.number = vendor.pub.number;
             return k;
         }()},
         false,
         Status::Invalid,
         false,
         v,
         "the signature of key " + v + " does not verify"},
        {"no trusted key",
         findings({sign(vendor, body)}),
         {},
         true,
         Status::Invalid,
         false,
         v,
         "no trusted key (signed with key " + v + ")"},
        {"damaged block",
         findings({}),
         {vendor.pub},
         true,
         Status::Invalid,
         false,
         "",
         "damaged signature: signature block 1: cut short after the comment line"},
        {"unreadable", unreadable, {}, true, Status::Invalid, false, "", unreadable.damage},
        {"unsigned, no key",
         findings({}, false),
         {},
         false,
         Status::Unsigned,
         true,
         "",
         "the package is not signed and no trusted key is configured"},
        {"unsigned, key",
         findings({}, false),
         {vendor.pub},
         false,
         Status::Unsigned,
         false,
         "",
         "the package is not signed"},
        {"unsigned, key, -n",
         findings({}, false),
         {vendor.pub},
         true,
         Status::Skipped,
         true,
         "",
         "the package is not signed; verification skipped (-n)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An unsigned package is allowed when no trusted key exists, but refused as soon as one is
        // configured, unless the check is skipped.
        const Verdict verdict = judge(c.f, c.trusted, c.skip);
        EXPECT_EQ(verdict.status, c.status);
        EXPECT_EQ(verdict.allowed, c.allowed);
        EXPECT_EQ(verdict.key_number, c.key);
        EXPECT_EQ(verdict.reason, c.reason);
    }
}

TEST(TrustStore, KeysOnlyFromAFolderThatOnlyRootChanges)
{
    testsupport::TempDir dir;
    const std::string folder = dir / "keys";
    // The folder is created 0755, writable by its owner alone, which the store requires.
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    const TestKey a = make_key(1), b = make_key(2);
    ASSERT_TRUE(util::write_file(folder + "/a.pub", format_public_key(a.pub, "a public key")));
    ASSERT_TRUE(util::write_file(folder + "/b.pub", format_public_key(b.pub, "b public key")));
    // notes.txt lacks the .pub ending: it raises no problem, and the store later holds three keys,
    // the built-in one and the two .pub files.
    ASSERT_TRUE(util::write_file(folder + "/notes.txt", "not a key"));
    const std::string built_in = format_public_key(make_key(9).pub, "built in");

    // A folder that does not exist yields no keys and no problem.
    EXPECT_EQ(load_trust_store(dir / "missing", {}).keys.size(), 0u);
    EXPECT_EQ(load_trust_store(dir / "missing", {}).problem, "");
    // A link to nothing is no missing folder: it refuses, it does not switch the check off.
    ASSERT_EQ(::symlink((dir / "renamed-away").c_str(), (dir / "dangling").c_str()), 0);
    // A dangling link at the folder name is refused with the system's error text, so a folder
    // whose link target has gone cannot quietly switch the check off.
    EXPECT_EQ(load_trust_store(dir / "dangling", {}).problem,
              "trusted-key folder " + (dir / "dangling") + " cannot be read: No such file or directory");
    // The checks below need files owned by root, so without root the rest of the test is skipped.
    if (::geteuid() != 0)
        GTEST_SKIP() << "the folder and keys must be root's";
    TrustStore store = load_trust_store(folder, {built_in});
    EXPECT_EQ(store.problem, "");
    ASSERT_EQ(store.keys.size(), 3u);
    // Built-in keys come first, numbered from 1, followed by the folder's keys with their paths as
    // origin; b.pub at index 2 puts a.pub before it.
    EXPECT_EQ(store.keys[0].origin, "built-in key 1");
    EXPECT_EQ(store.keys[2].origin, folder + "/b.pub");

    // Each case spoils one thing and repairs it after the check, so every case starts from the
    // good folder and its problem is the only one.
    const struct {
        const char* name;
        std::function<void()> spoil, repair;
        std::string problem;
    } cases[] = {
        {"key writable by others", [&] { ::chmod((folder + "/a.pub").c_str(), 0646); },
         [&] { ::chmod((folder + "/a.pub").c_str(), 0644); },
         "trusted key " + folder + "/a.pub is writable by group or others"},
        {"folder writable by group", [&] { ::chmod(folder.c_str(), 0775); }, [&] { ::chmod(folder.c_str(), 0755); },
         "trusted-key folder " + folder + " is writable by group or others"},
        {"key not root's", [&] { ASSERT_EQ(::chown((folder + "/b.pub").c_str(), 1, 1), 0); },
         [&] { ASSERT_EQ(::chown((folder + "/b.pub").c_str(), 0, 0), 0); },
         "trusted key " + folder + "/b.pub is not owned by root"},
        {"key is a link", [&] { ASSERT_EQ(::symlink("a.pub", (folder + "/c.pub").c_str()), 0); },
         [&] { ::unlink((folder + "/c.pub").c_str()); },
         "trusted key " + folder + "/c.pub cannot be read: Too many levels of symbolic links"},
        {"damaged key", [&] { util::write_file(folder + "/c.pub", "untrusted comment: x\nRW?=\n"); },
         [&] { ::unlink((folder + "/c.pub").c_str()); },
         "trusted key " + folder + "/c.pub is damaged: damaged base64 line"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.spoil();
        EXPECT_EQ(load_trust_store(folder, {}).problem, c.problem);
        c.repair();
    }
    // A damaged built-in key is refused with its number, as a folder key is with its path.
    EXPECT_EQ(load_trust_store(folder, {"untrusted comment: x\n"}).problem,
              "built-in trusted key 1 is damaged: cut short after the comment line");
    // With every repair made, the folder loads again without a problem.
    EXPECT_EQ(load_trust_store(folder, {}).problem, "");
}
