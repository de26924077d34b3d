#pragma once
// The common end of the seccomp helpers: load the filter their rules were
// added to (rules_added false when one could not be) and run argv[1..] under
// it. Returns only on failure, with the helper's exit code.
#include <errno.h>
#include <seccomp.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

inline int exec_filtered(scmp_filter_ctx ctx, bool rules_added, char** argv)
{
    if (!argv[1]) {
        std::fprintf(stderr, "usage: %s PROGRAM ARGS...\n", argv[0]);
        return 2;
    }
    if (!ctx || !rules_added || ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || seccomp_load(ctx) != 0) {
        std::fprintf(stderr, "%s: cannot install the seccomp filter\n", argv[0]);
        return 2;
    }
    seccomp_release(ctx);
    ::execvp(argv[1], argv + 1);
    std::fprintf(stderr, "%s: cannot run %s: %s\n", argv[0], argv[1], std::strerror(errno));
    return 127;
}
