#pragma once
// The keys a server trusts: "*.pub" files in a root-owned folder that only
// root may change, plus keys built into the framework. A key is found by its
// key number; removing its file retires it.
#include <string>
#include <string_view>
#include <vector>

#include "qr_package_signature/signify_format.h"

namespace package_signature
{

inline constexpr char kTrustedKeyFolder[] = "/etc/vorn/updatepackage/trusted-keys/";

struct TrustStore {
    std::vector<PublicKey> keys;
    // Why the store cannot be relied on (a folder or key file others may
    // change, an unreadable or damaged key); empty when it can.
    std::string problem;
};

// Reads the folder's "*.pub" files (a missing folder holds no key) and adds
// the built-in keys (texts of ".pub" files). The folder and every key file
// must be owned by root and not writable by group or others.
TrustStore load_trust_store(const std::string& folder, const std::vector<std::string_view>& built_in);

// The keys built in at build time (CMake option QR_BUILTIN_TRUSTED_KEYS).
const std::vector<std::string_view>& built_in_trusted_keys();

} // namespace package_signature
