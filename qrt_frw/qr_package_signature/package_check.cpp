/*
 * Runs the whole check of one package: the trust store loads first, the descriptor must be a
 * regular file, then examine's findings go to judge with the store's keys.
 */
#include "qr_package_signature/package_check.h"

#include <sys/stat.h>

#include "qr_package_signature/trust_store.h"

namespace package_signature
{

Verdict check_package_file(int fd, const std::string& trust_folder, bool skip)
{
    const TrustStore store = load_trust_store(trust_folder, built_in_trusted_keys());
    // A store problem refuses before the file is read; the verdict stays Invalid and not allowed.
    if (!store.problem.empty()) {
        Verdict v;
        v.reason = store.problem;
        return v;
    }
    struct stat st {
    };
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        Verdict v;
        v.reason = "the package file cannot be read";
        return v;
    }
    return judge(examine(fd, static_cast<uint64_t>(st.st_size)), store.keys, skip);
}

std::string describe(const Verdict& v)
{
    if (v.status == Status::Verified)
        return std::string("verified (key ") + v.key_number + ")";
    return std::string(status_text(v.status)) + ": " + v.reason;
}

} // namespace package_signature
