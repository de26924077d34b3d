#pragma once
// Keys and signatures for packages in signify's formats: `mkpackage keygen`
// makes a pair, `mkpackage sign` and `--sign` put a signature block into the
// package's archive comment (see qr_package_signature for what it covers).
#include <string>
#include <vector>

// mkpackage keygen [-n] [-c COMMENT] -p KEY.pub -s KEY.sec
int run_keygen(const std::vector<std::string>& args);

// mkpackage sign --key KEY.sec IN OUT
int run_sign(const std::vector<std::string>& args);

// Signs the package in_path with the secret key in key_path and writes it to
// out_path (which may be in_path): a block whose message names this body is
// kept, so that a second key can sign during a rotation; a block of the same
// key is replaced. Signing the same input twice gives the same bytes.
bool sign_package(const std::string& in_path, const std::string& out_path, const std::string& key_path,
                  std::string* err);
