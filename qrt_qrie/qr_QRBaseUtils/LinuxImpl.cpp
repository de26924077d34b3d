/*
 * Answers file-existence questions by trying to open the file for reading. IsFileExists joins a
 * relative name onto the working directory and passes it to IsFileExistsAbs, which logs the
 * answer. One CLinuxImpl, reached through PlatformImpl, serves the whole process.
 */
#include "qr_QRBaseUtils/LinuxImpl.h"

#include <fcntl.h>
#include <unistd.h>

#include <climits>

#include "qr_QRBaseUtils/DiagnosticLog.h"
#include "util/unique_fd.h"

bool CLinuxImpl::IsFileExists(const std::string& name)
{
    char cwd[PATH_MAX];
    if (!::getcwd(cwd, sizeof cwd)) {
        // Without the working directory there is no path to try.
        QR_DIAG_LOG("CLinuxImpl::IsFileExistsAbs() File name " + name + " doesnt exist");
        return false;
    }
    return IsFileExistsAbs(std::string(cwd) + "/" + name);
}

bool CLinuxImpl::IsFileExistsAbs(const std::string& path)
{
    // Existence means this process can open the file for reading; a file that is present but
    // unreadable counts as missing.
    util::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    bool exists = fd.valid();
    QR_DIAG_LOG("CLinuxImpl::IsFileExistsAbs() File name " + path + (exists ? " exist" : " doesnt exist"));
    return exists;
}

IPlatformImpl& PlatformImpl()
{
    static CLinuxImpl* impl = new CLinuxImpl; // never destroyed
    return *impl;
}

bool IsFileExists(const std::string& name)
{
    return PlatformImpl().IsFileExists(name);
}
