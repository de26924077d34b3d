/*
 * Turns the package file and a filesystem into the two MiB figures of the start-up space check,
 * rounding down. get_kit_size first checks that the program's own file was opened, then sums its
 * members through kit_total_size, logging each failure and copying a readable reason into
 * *problem. free_space_mib asks statvfs and needs no prior call.
 */
#include "qr_selfextractable/model/extract/kit_size.h"

#include <sys/statvfs.h>

#include <cerrno>
#include <cstring>

#include "qr_common_utility/kit_archive.h"
#include "qr_logger/log_scope.h"
#include "qr_logger/logger.h"

namespace
{
constexpr uint64_t kMiB = 1024 * 1024;
}

std::optional<uint64_t> get_kit_size(const OwnExecutable& exe, std::string* problem)
{
    LogScope scope("get_kit_size");
    // Stays nullopt on both failure paths; set only once kit_total_size succeeds.
    std::optional<uint64_t> mib;
    if (!exe.valid()) {
        write_log("get_kit_size() - failed to get the executable name");
        const std::string why =
            exe.path.empty() ? "The path of the package file cannot be determined."
                             : "The package file " + exe.path + " cannot be read: " + std::strerror(exe.open_error);
        write_log("get_kit_size() - " + why);
        if (problem)
            *problem = why;
    } else {
        std::string err;
        const auto bytes = kit_total_size(exe.fd, &err);
        if (!bytes) {
            write_log("get_kit_size() - failed to create new instance of ZipArhcive");
            write_log("get_kit_size() - " + err);
            if (problem)
                *problem = "The package file is damaged: " + err;
        } else {
            // Integer division rounds down: 1,572,864 bytes gives 1.
            mib = *bytes / kMiB;
            write_log("get_kit_size() - KIT size is: " + std::to_string(*mib));
        }
    }
    scope.end();
    return mib;
}

std::optional<uint64_t> free_space_mib(const std::string& path)
{
    struct statvfs vfs {
    };
    if (::statvfs(path.c_str(), &vfs) != 0) {
        write_log("get_free_space_mib() - statvfs failed for " + path + ": " + std::strerror(errno));
        return std::nullopt;
    }
    // f_bfree counts fragments of f_frsize; f_bsize serves when that is zero.
    const uint64_t block = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
    // The 128-bit product cannot overflow before the division by kMiB.
    const unsigned __int128 bytes = static_cast<unsigned __int128>(vfs.f_bfree) * block;
    return static_cast<uint64_t>(bytes / kMiB);
}

std::optional<uint64_t> get_free_space_mib()
{
    return free_space_mib("/");
}
