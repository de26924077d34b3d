#pragma once
// bcrypt_pbkdf, the key derivation signify uses for passphrase-protected
// secret keys (OpenBSD's bcrypt_pbkdf(3)): PBKDF2-like rounds over a
// Blowfish-based hash of the SHA-512 of passphrase and salt.
#include <cstddef>
#include <cstdint>
#include <string_view>

// Fills key[0..key_len) (at most 1024 bytes); false for an empty passphrase
// or salt, no rounds, or a key length out of range.
bool bcrypt_pbkdf(std::string_view passphrase, const uint8_t* salt, size_t salt_len, uint8_t* key, size_t key_len,
                  unsigned rounds);
