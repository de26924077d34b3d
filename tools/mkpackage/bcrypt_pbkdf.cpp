/*
 * Implements bcrypt_pbkdf over nettle's SHA-512 and Blowfish. The passphrase is hashed once. Each
 * 32-byte output block hashes the salt with a big-endian block counter starting at 1 and runs
 * bcrypt_hash on the two digests. Each further round hashes the previous block's result as the new
 * salt, runs bcrypt_hash again and XORs the result in. The block's bytes are then scattered into
 * the key at a fixed stride.
 */
#include "mkpackage/bcrypt_pbkdf.h"

#include <nettle/blowfish.h>
#include <nettle/sha2.h>

#include <algorithm>
#include <cstring>

// nettle's Blowfish starting state (the digits of pi); nettle exports it for
// its own bcrypt, but has no call for the expensive key schedule itself.
extern "C" const struct blowfish_ctx _nettle_blowfish_initial_ctx;

namespace
{

// bcrypt_hash yields 8 32-bit words, 32 bytes.
constexpr size_t kHashWords = 8;
constexpr size_t kHashSize = kHashWords * 4;

// Next 32 bits of data, big-endian, wrapping round at its end.
uint32_t stream_word(const uint8_t* data, size_t len, size_t* pos)
{
    uint32_t w = 0;
    // Example: data {a,b,c} with *pos 0 gives the word abca and leaves *pos at 1.
    for (int i = 0; i < 4; ++i, ++*pos) {
        if (*pos >= len)
            *pos = 0;
        w = (w << 8) | data[*pos];
    }
    return w;
}

void encipher(const blowfish_ctx& c, uint32_t* l, uint32_t* r)
{
    // nettle's blowfish_encrypt works on byte blocks, so the two words are packed big-endian,
    // enciphered in place, then unpacked.
    uint8_t b[8] = {static_cast<uint8_t>(*l >> 24), static_cast<uint8_t>(*l >> 16), static_cast<uint8_t>(*l >> 8),
                    static_cast<uint8_t>(*l),       static_cast<uint8_t>(*r >> 24), static_cast<uint8_t>(*r >> 16),
                    static_cast<uint8_t>(*r >> 8),  static_cast<uint8_t>(*r)};
    blowfish_encrypt(&c, 8, b, b);
    *l = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
    *r = uint32_t(b[4]) << 24 | uint32_t(b[5]) << 16 | uint32_t(b[6]) << 8 | b[7];
}

// The eksblowfish key schedule; data == nullptr is the "expand0" variant.
void expand_state(blowfish_ctx& c, const uint8_t* data, size_t data_len, const uint8_t* key, size_t key_len)
{
    size_t j = 0;
    // Each P entry is XORed with the next key word, cycling through the key.
    for (auto& p : c.p)
        p ^= stream_word(key, key_len, &j);
    // The data stream restarts at its own first byte, independent of the key position.
    j = 0;
    uint32_t l = 0, r = 0;
    // Each step XORs the next two data words into l and r (skipped for expand0), enciphers, and
    // stores the pair. Every stored pair chains into the next encryption.
    auto next = [&](uint32_t* a, uint32_t* b) {
        if (data) {
            l ^= stream_word(data, data_len, &j);
            r ^= stream_word(data, data_len, &j);
        }
        encipher(c, &l, &r);
        *a = l;
        *b = r;
    };
    for (size_t i = 0; i < std::size(c.p); i += 2)
        next(&c.p[i], &c.p[i + 1]);
    // The S-boxes are filled after P, two entries per encryption, with the already-rewritten P in
    // use.
    for (auto& box : c.s)
        for (size_t k = 0; k < 256; k += 2)
            next(&box[k], &box[k + 1]);
}

void bcrypt_hash(const uint8_t* sha2pass, const uint8_t* sha2salt, uint8_t* out)
{
    // Each call starts from a copy of the shared initial state, which stays unchanged.
    blowfish_ctx state = _nettle_blowfish_initial_ctx;
    // One salted expansion, followed by 64 rounds alternating salt and passphrase as keys without
    // data.
    expand_state(state, sha2salt, SHA512_DIGEST_SIZE, sha2pass, SHA512_DIGEST_SIZE);
    for (int i = 0; i < 64; ++i) {
        expand_state(state, nullptr, 0, sha2salt, SHA512_DIGEST_SIZE);
        expand_state(state, nullptr, 0, sha2pass, SHA512_DIGEST_SIZE);
    }
    // 32 characters plus the terminating NUL. Only the first kHashSize bytes are read as 8
    // big-endian words.
    static const uint8_t kText[kHashSize + 1] = "OxychromaticBlowfishSwatDynamite";
    uint32_t cdata[kHashWords];
    size_t j = 0;
    for (auto& w : cdata)
        w = stream_word(kText, kHashSize, &j);
    // The text is enciphered 64 times, four word pairs per pass.
    for (int i = 0; i < 64; ++i)
        for (size_t k = 0; k < kHashWords; k += 2)
            encipher(state, &cdata[k], &cdata[k + 1]);
    // Each word is stored low byte first.
    for (size_t i = 0; i < kHashWords; ++i) {
        out[4 * i + 3] = static_cast<uint8_t>(cdata[i] >> 24);
        out[4 * i + 2] = static_cast<uint8_t>(cdata[i] >> 16);
        out[4 * i + 1] = static_cast<uint8_t>(cdata[i] >> 8);
        out[4 * i + 0] = static_cast<uint8_t>(cdata[i]);
    }
}

} // namespace

bool bcrypt_pbkdf(std::string_view passphrase, const uint8_t* salt, size_t salt_len, uint8_t* key, size_t key_len,
                  unsigned rounds)
{
    // The upper bound is 32 × 32 = 1024 bytes, because the stride can be at most 32 so that each
    // block supplies one byte per stride slot.
    if (rounds < 1 || passphrase.empty() || salt_len == 0 || key_len == 0 || key_len > kHashSize * kHashSize)
        return false;
    // The stride is the number of blocks needed. Example: key_len 40 gives stride 2 and amount 20.
    // Block 1 fills bytes 0, 2, …, 38 and block 2 fills bytes 1, 3, …, 39.
    const size_t stride = (key_len + kHashSize - 1) / kHashSize;
    size_t amount = (key_len + stride - 1) / stride;
    uint8_t sha2pass[SHA512_DIGEST_SIZE], sha2salt[SHA512_DIGEST_SIZE], out[kHashSize], tmp[kHashSize];
    sha512_ctx ctx;
    sha512_init(&ctx);
    sha512_update(&ctx, passphrase.size(), reinterpret_cast<const uint8_t*>(passphrase.data()));
    sha512_digest(&ctx, sizeof sha2pass, sha2pass);
    size_t left = key_len;
    for (uint32_t count = 1; left > 0; ++count) {
        // The block counter is appended to the salt big-endian.
        const uint8_t count_salt[4] = {static_cast<uint8_t>(count >> 24), static_cast<uint8_t>(count >> 16),
                                       static_cast<uint8_t>(count >> 8), static_cast<uint8_t>(count)};
        sha512_init(&ctx);
        sha512_update(&ctx, salt_len, salt);
        sha512_update(&ctx, sizeof count_salt, count_salt);
        sha512_digest(&ctx, sizeof sha2salt, sha2salt);
        bcrypt_hash(sha2pass, sha2salt, tmp);
        // The first iteration's result starts the accumulator; later ones are XORed into it.
        std::memcpy(out, tmp, sizeof out);
        for (unsigned i = 1; i < rounds; ++i) {
            sha512_init(&ctx);
            // Each further round's salt is the SHA-512 of the previous round's 32-byte result, not
            // of the original salt.
            sha512_update(&ctx, sizeof tmp, tmp);
            sha512_digest(&ctx, sizeof sha2salt, sha2salt);
            bcrypt_hash(sha2pass, sha2salt, tmp);
            for (size_t k = 0; k < sizeof out; ++k)
                out[k] ^= tmp[k];
        }
        // Unlike PBKDF2, the output bytes are spread over the key.
        amount = std::min(amount, left);
        size_t i = 0;
        for (; i < amount; ++i) {
            const size_t dest = i * stride + (count - 1);
            // Stops a block whose slots run past the key's end.
            if (dest >= key_len)
                break;
            key[dest] = out[i];
        }
        left -= i;
    }
    // Overwrites the accumulated block, the last result and the passphrase hash before returning.
    std::memset(out, 0, sizeof out);
    std::memset(tmp, 0, sizeof tmp);
    std::memset(sha2pass, 0, sizeof sha2pass);
    return true;
}
