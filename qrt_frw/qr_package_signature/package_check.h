#pragma once
// The whole check of a package file: its findings judged against the trust
// store. Used by the start-up gate, --verify and --list.
#include <string>

#include "qr_package_signature/package_signature.h"

namespace package_signature
{

// fd: the package file; trust_folder: where the trusted "*.pub" files lie
// (kTrustedKeyFolder); skip: -n. A trust store that cannot be relied on
// refuses every package.
Verdict check_package_file(int fd, const std::string& trust_folder, bool skip);

// One line for people: "verified (key 0123456789abcdef)", "invalid: package
// modified after signing (key ...)", "unsigned: ...".
std::string describe(const Verdict& verdict);

} // namespace package_signature
