#pragma once
// Tests that mount file systems (a small tmpfs to fill, a bind mount to leave
// behind) do so in a forked child with mounts of its own, gone with it.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>

#include <string>

#include "in_child.h"
#include "util/file_io.h"
#include "util/unique_fd.h"

namespace testsupport
{

// in_child with a private mount namespace; 77 where none can be had (callers skip).
template <typename F> int in_private_mounts(F body)
{
    return in_child([&]() -> int {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return 77;
        return body();
    });
}

// Writes the file at path until its file system is full.
inline void fill_up(const std::string& path)
{
    util::UniqueFd filler(::open(path.c_str(), O_WRONLY | O_CREAT, 0600));
    const std::string block(4096, 'f');
    while (filler && util::write_all(filler.get(), block)) {
    }
}

} // namespace testsupport
