// e2e_no_clone3 PROGRAM ARGS...: runs PROGRAM with clone3 answered by EPERM
// (older Docker and containerd seccomp profiles), everything else allowed.
// glibc then cannot create threads, and posix_spawn fails as well.
#include "filtered_exec.h"

int main(int, char** argv)
{
    scmp_filter_ctx ctx = seccomp_init(SCMP_ACT_ALLOW);
    const bool added = ctx && seccomp_rule_add(ctx, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(clone3), 0) == 0;
    return exec_filtered(ctx, added, argv);
}
