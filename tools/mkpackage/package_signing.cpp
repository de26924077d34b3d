/*
 * Makes and reads signify-format Ed25519 secret keys and signs packages with them. run_keygen
 * draws the seed, key number and salt from the kernel, optionally encrypts the 64 secret bytes
 * with a passphrase through bcrypt_pbkdf, and writes the secret and public key files.
 * load_secret_key reverses that, and key_checksum tells a wrong passphrase from a damaged file.
 * sign_package copies the package body into a temporary file while hashing it, signs the digest,
 * and merges the new block with compatible existing ones into the archive comment. It then renames
 * the result over out_path. run_sign only parses arguments for sign_package.
 */
#include "mkpackage/package_signing.h"

#include <fcntl.h>
#include <nettle/eddsa.h>
#include <nettle/sha2.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>

#include "mkpackage/bcrypt_pbkdf.h"
#include "mkpackage/signal_cleanup.h"
#include "qr_package_signature/package_signature.h"
#include "qr_package_signature/signify_format.h"
#include "util/file_io.h"
#include "util/printable.h"
#include "util/scope_exit.h"
#include "util/unique_fd.h"

namespace
{

using namespace package_signature;

// Used only when the key gets a passphrase; 0 rounds marks an unencrypted key.
constexpr unsigned kDefaultRounds = 42; // signify's
// The decoded secret key file has 2 algorithm bytes and 2 KDF bytes (written as "EdBK"), 4
// big-endian rounds, 16 salt bytes, an 8-byte checksum, an 8-byte key number and 64 secret bytes,
// 104 in all. load_secret_key reads these at offsets 4, 8, 24, 32 and 40.
constexpr size_t kSecretKeyBytes = 2 + 2 + 4 + 16 + 8 + 8 + 64;

// Holds the decrypted key: seed is the 32-byte Ed25519 private seed and public_key its derived
// public half; together they make the 64 secret bytes of the file.
struct SecretKey {
    KeyNumber number{};
    std::array<uint8_t, 32> seed{};
    Ed25519Key public_key{};
    std::string comment; // of the file, without " secret key"
};

// Returns 1 so a command can report and exit in one statement, as in return fail(...).
int fail(const std::string& message)
{
    std::fprintf(stderr, "mkpackage: %s\n", message.c_str());
    return 1;
}

// From the terminal without echo; from standard input when it is no terminal (scripts), as signify does.
std::optional<std::string> read_passphrase(const char* prompt)
{
    std::string line;
    if (::isatty(STDIN_FILENO)) {
        std::fprintf(stderr, "%s", prompt);
        termios old{};
        ::tcgetattr(STDIN_FILENO, &old);
        termios quiet = old;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // Built from the settings saved before echo goes off, so it holds the ones to put back.
        const TerminalRestoredOnSignal restored(STDIN_FILENO, old);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
        // The result is kept so the old settings are restored and the newline printed even when
        // input has ended.
        const bool ok = static_cast<bool>(std::getline(std::cin, line));
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &old);
        std::fprintf(stderr, "\n");
        if (!ok)
            return std::nullopt;
    } else if (!std::getline(std::cin, line)) {
        return std::nullopt;
    }
    // A passphrase file written on Windows ends its line with CR LF; signify
    // reads the line without the CR, and so must the keys made here.
    if (line.ends_with('\r'))
        line.pop_back();
    return line;
}

bool random_bytes(uint8_t* out, size_t n)
{
    // getrandom may return fewer bytes than asked. The loop advances until n reaches 0, retries an
    // interrupted call, and fails on any other error or on a zero return.
    while (n > 0) {
        const ssize_t got = ::getrandom(out, n, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        out += got;
        n -= static_cast<size_t>(got);
    }
    return true;
}

// The first 8 bytes of SHA-512 over seed and public key: tells a wrong passphrase.
std::array<uint8_t, 8> key_checksum(const SecretKey& k)
{
    // Compared with the checksum stored at offset 24 of the key file; it is computed over the
    // decrypted secret, so a wrong passphrase gives a mismatch.
    uint8_t digest[SHA512_DIGEST_SIZE];
    sha512_ctx ctx;
    sha512_init(&ctx);
    sha512_update(&ctx, k.seed.size(), k.seed.data());
    sha512_update(&ctx, k.public_key.size(), k.public_key.data());
    sha512_digest(&ctx, sizeof digest, digest);
    std::array<uint8_t, 8> out{};
    std::memcpy(out.data(), digest, out.size());
    return out;
}

uint32_t be32(const char* p)
{
    // Big-endian: bytes 00 00 00 2A give 42.
    return uint32_t(uint8_t(p[0])) << 24 | uint32_t(uint8_t(p[1])) << 16 | uint32_t(uint8_t(p[2])) << 8 | uint8_t(p[3]);
}

std::optional<SecretKey> load_secret_key(const std::string& path, std::string* err)
{
    auto text = util::read_file(path);
    if (!text) {
        *err = "cannot read " + path + ": " + std::strerror(errno);
        return std::nullopt;
    }
    std::string comment, why;
    std::string_view rest;
    auto bytes = parse_b64_file(*text, &comment, &rest, &why);
    // A secret key must decode to exactly kSecretKeyBytes with "BK" at offset 2, and nothing may
    // follow its base64 block.
    if (!bytes || bytes->size() != kSecretKeyBytes || bytes->compare(2, 2, "BK") != 0 || !rest.empty()) {
        *err = path + " is not a signify secret key" + (why.empty() ? "" : ": " + why);
        return std::nullopt;
    }
    const char* b = bytes->data();
    const uint32_t rounds = be32(b + 4);
    const auto* salt = reinterpret_cast<const uint8_t*>(b + 8);
    SecretKey k;
    std::memcpy(k.number.data(), b + 32, 8);
    uint8_t secret[64];
    std::memcpy(secret, b + 40, sizeof secret);
    // Clears the secret bytes on every return, the failing ones below included.
    auto wipe = util::ScopeExit([&] { std::memset(secret, 0, sizeof secret); });
    // Nonzero rounds means the secret is stored XORed with 64 bytes derived from passphrase and
    // salt; XORing again with the same bytes decrypts it.
    if (rounds > 0) {
        auto passphrase = read_passphrase("passphrase: ");
        uint8_t xorkey[64];
        if (!passphrase || !bcrypt_pbkdf(*passphrase, salt, 16, xorkey, sizeof xorkey, rounds)) {
            *err = "no passphrase for " + path;
            return std::nullopt;
        }
        for (size_t i = 0; i < sizeof secret; ++i)
            secret[i] ^= xorkey[i];
        std::memset(xorkey, 0, sizeof xorkey);
    }
    std::memcpy(k.seed.data(), secret, 32);
    std::memcpy(k.public_key.data(), secret + 32, 32);
    // With rounds 0 there is no passphrase that could be wrong, so a mismatch can only mean a
    // damaged file.
    if (std::memcmp(key_checksum(k).data(), b + 24, 8) != 0) {
        *err = rounds > 0 ? "incorrect passphrase for " + path : path + " is damaged";
        return std::nullopt;
    }
    const std::string suffix = " secret key";
    // "release secret key" becomes "release"; a comment without the suffix is kept whole.
    k.comment = comment.ends_with(suffix) ? comment.substr(0, comment.size() - suffix.size()) : comment;
    return k;
}

bool write_new_file(const std::string& path, const std::string& text, mode_t mode, std::string* err)
{
    // O_EXCL refuses a path that already exists, so an existing key file is never overwritten, and
    // O_NOFOLLOW refuses a link as the last component.
    util::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    // close is checked because a write error can first show there; release hands the descriptor
    // over so UniqueFd does not close it a second time.
    if (!fd || !util::write_all(fd.get(), text) || ::close(fd.release()) != 0) {
        *err = "cannot create " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

std::string base_name(const std::string& path)
{
    // Without a slash, find_last_of gives npos and npos + 1 wraps to 0, so "a.sec" stays whole;
    // "keys/a.sec" gives "a.sec".
    return path.substr(path.find_last_of('/') + 1);
}

} // namespace

bool sign_package(const std::string& in_path, const std::string& out_path, const std::string& key_path,
                  std::string* err)
{
    // The key is loaded, and its passphrase asked for, before the package is opened.
    auto key = load_secret_key(key_path, err);
    if (!key)
        return false;
    util::UniqueFd in(::open(in_path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {
    };
    if (!in || ::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        *err = "cannot read " + in_path;
        return false;
    }
    auto tail = locate_tail(in.get(), static_cast<uint64_t>(st.st_size), err);
    if (!tail) {
        *err = in_path + " is not a package: " + *err;
        return false;
    }
    // The body is read once, for the digest and the copy together: what is
    // signed is exactly what the signed package holds.
    std::string tmp = out_path + ".XXXXXX";
    // The temporary name lies in out_path's folder, so the final rename stays within one file
    // system.
    TemporaryFile tmp_file(&tmp);
    util::UniqueFd& out = tmp_file.fd();
    if (!out) {
        *err = "cannot create " + tmp + ": " + std::strerror(errno);
        return false;
    }
    bool renamed = false;
    // Until the rename succeeds, every return removes the temporary file, so a failed signing
    // leaves out_path as it was.
    auto cleanup = util::ScopeExit([&] {
        if (!renamed)
            ::unlink(tmp.c_str());
    });
    Sha512Digest digest{};
    if (!hash_body(in.get(), *tail, &digest, err, out.get()))
        return false;
    SignatureBlock block;
    const std::string name = base_name(key_path);
    // "release.sec" gives "verify with release.pub". A name that is only ".sec" or has another
    // ending falls back to the key file's comment.
    block.comment = name.size() > 4 && name.ends_with(".sec")
                        ? "verify with " + name.substr(0, name.size() - 4) + ".pub"
                        : "signature from " + key->comment;
    block.key_number = key->number;
    block.message = signed_message(digest);
    ed25519_sha512_sign(key->public_key.data(), key->seed.data(), block.message.size(),
                        reinterpret_cast<const uint8_t*>(block.message.data()), block.signature.data());
    // The seed is no longer needed once the signature is made.
    std::memset(key->seed.data(), 0, key->seed.size());

    std::string why;
    // The new block is formatted and parsed back on its own first, so a comment the parser refuses
    // is reported against the key rather than against the package.
    if (!parse_signature_blocks(format_signature_block(block), &why)) {
        *err = "the signature's comment \"" + util::printable_text(block.comment) +
               "\" (from the key file's name or comment) cannot be used: " + why;
        return false;
    }
    std::string comment;
    if (!tail->comment.empty()) {
        auto blocks = parse_signature_blocks(tail->comment, &why);
        if (!blocks) {
            *err = in_path + " has an archive comment that is no signature: " + why;
            return false;
        }
        // Blocks of the signing key are dropped and the new block goes last, which replaces that
        // key's signature. Every other block must sign this same digest, else the body changed
        // since it was signed.
        for (const auto& b : *blocks) {
            if (b.key_number == block.key_number)
                continue;
            if (digest_of_message(b.message) != digest) {
                *err = in_path + " carries a signature (key " + key_number_text(b.key_number) +
                       ") of other content; sign the unsigned package";
                return false;
            }
            comment += format_signature_block(b);
        }
    }
    comment += format_signature_block(block);
    // The combined comment must still parse and fit the 2-byte length field written below; a parse
    // failure here is reported as the block limit being reached.
    if (parse_signature_blocks(comment, nullptr) == std::nullopt || comment.size() > 0xFFFF) {
        *err = in_path + " already carries " + std::to_string(kMaxSignatureBlocks) + " signatures of other keys";
        return false;
    }

    // A little-endian length follows the body: a 300-byte comment gives 0x2C, 0x01.
    const char length[2] = {static_cast<char>(comment.size() & 0xFF), static_cast<char>(comment.size() >> 8)};
    // fchmod gives the signed package the input's permission bits, setuid, setgid and sticky bits
    // included.
    if (!util::write_all(out.get(), std::string_view(length, 2)) || !util::write_all(out.get(), comment) ||
        ::fchmod(out.get(), st.st_mode & 07777) != 0) {
        *err = "cannot write " + tmp + ": " + std::strerror(errno);
        return false;
    }
    // close is checked before the rename, so a write error that appears only on close keeps the
    // old out_path.
    if (::close(out.release()) != 0) {
        *err = "cannot write " + tmp + ": " + std::strerror(errno);
        return false;
    }
    // rename replaces out_path in one step, which also lets out_path equal in_path.
    if (::rename(tmp.c_str(), out_path.c_str()) != 0) {
        *err = "cannot create " + out_path + ": " + std::strerror(errno);
        return false;
    }
    renamed = true;
    return true;
}

int run_keygen(const std::vector<std::string>& args)
{
    std::string pub_path, sec_path, comment = "mkpackage";
    bool no_passphrase = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "-n") {
            no_passphrase = true;
        } else if ((a == "-p" || a == "-s" || a == "-c") && i + 1 < args.size()) {
            (a == "-p" ? pub_path : a == "-s" ? sec_path : comment) = args[++i];
        } else {
            return fail("keygen: unexpected argument: " + a);
        }
    }
    if (pub_path.empty() || sec_path.empty())
        return fail("usage: mkpackage keygen [-n] [-c COMMENT] -p KEY.pub -s KEY.sec");
    // The comment is the first line of both key files: a line break would
    // make keys that neither mkpackage nor signify can read.
    if (util::has_control_byte(comment))
        return fail("keygen: the comment \"" + util::printable_text(comment) +
                    "\" has a control character (line break, tab, ...)");
    // The secret key's first line is the comment plus " secret key"; the public key's suffix has
    // the same length, so one check covers both files.
    if (comment.size() + std::string_view(" secret key").size() > kMaxCommentLength)
        return fail("keygen: the comment is longer than signify reads");
    SecretKey k;
    uint8_t salt[16];
    // Seed, key number and salt all come from the kernel; the salt is stored even for a key
    // without a passphrase.
    if (!random_bytes(k.seed.data(), k.seed.size()) || !random_bytes(k.number.data(), k.number.size()) ||
        !random_bytes(salt, sizeof salt))
        return fail("no random bytes from the kernel");
    ed25519_sha512_public_key(k.public_key.data(), k.seed.data());
    std::string passphrase;
    unsigned rounds = 0;
    if (!no_passphrase) {
        auto first = read_passphrase("passphrase: ");
        auto second = read_passphrase("confirm passphrase: ");
        // Both prompts are read before either answer is checked.
        if (!first || first->empty())
            return fail("keygen: an empty passphrase; use -n for a key without one");
        if (!second || *first != *second)
            return fail("keygen: the passphrases differ");
        passphrase = *first;
        rounds = kDefaultRounds;
    }
    uint8_t secret[64];
    std::memcpy(secret, k.seed.data(), 32);
    std::memcpy(secret + 32, k.public_key.data(), 32);
    // Same XOR as in load_secret_key; the checksum below is taken over the unencrypted seed and
    // public key.
    if (rounds > 0) {
        uint8_t xorkey[64];
        if (!bcrypt_pbkdf(passphrase, salt, sizeof salt, xorkey, sizeof xorkey, rounds))
            return fail("keygen: key derivation failed");
        for (size_t i = 0; i < sizeof secret; ++i)
            secret[i] ^= xorkey[i];
        std::memset(xorkey, 0, sizeof xorkey);
    }
    // Written in the layout load_secret_key reads: "EdBK", then the rounds big-endian (42 gives 00
    // 00 00 2A), salt, checksum, key number and secret.
    std::string bytes = "EdBK";
    const char r[4] = {static_cast<char>(rounds >> 24), static_cast<char>(rounds >> 16), static_cast<char>(rounds >> 8),
                       static_cast<char>(rounds)};
    bytes.append(r, 4);
    bytes.append(reinterpret_cast<const char*>(salt), sizeof salt);
    const auto checksum = key_checksum(k);
    bytes.append(reinterpret_cast<const char*>(checksum.data()), checksum.size());
    bytes.append(reinterpret_cast<const char*>(k.number.data()), k.number.size());
    bytes.append(reinterpret_cast<const char*>(secret), sizeof secret);
    std::memset(secret, 0, sizeof secret);
    PublicKey pub;
    pub.number = k.number;
    pub.key = k.public_key;
    std::string err;
    if (!write_new_file(sec_path, format_b64_file(comment + " secret key", bytes), 0600, &err))
        return fail(err);
    // If the public key cannot be made, the secret key just written is removed so no half pair
    // stays behind.
    if (!write_new_file(pub_path, format_public_key(pub, comment + " public key"), 0644, &err)) {
        ::unlink(sec_path.c_str());
        return fail(err);
    }
    // bytes held the secret, unencrypted when -n was given; it is cleared once both files exist.
    std::fill(bytes.begin(), bytes.end(), '\0');
    return 0;
}

int run_sign(const std::vector<std::string>& args)
{
    std::string key, in, out;
    for (size_t i = 0; i < args.size(); ++i) {
        // The first argument not starting with '-' is IN and the second is OUT. A third one, an
        // empty one or any other option is refused, as is --key given last without a value.
        if (args[i] == "--key" && i + 1 < args.size())
            key = args[++i];
        else if (!args[i].empty() && args[i][0] != '-' && in.empty())
            in = args[i];
        else if (!args[i].empty() && args[i][0] != '-' && out.empty())
            out = args[i];
        else
            return fail("sign: unexpected argument: " + args[i]);
    }
    if (key.empty() || in.empty() || out.empty())
        return fail("usage: mkpackage sign --key KEY.sec IN OUT");
    std::string err;
    return sign_package(in, out, key, &err) ? 0 : fail(err);
}
