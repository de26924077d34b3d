// e2e_no_tmpfile PROGRAM ARGS...: runs PROGRAM where no file without a name
// can be created: open and openat with O_TMPFILE are answered by EOPNOTSUPP,
// as on filesystems that lack them (vfat, NFSv3, older overlayfs). Everything
// else is allowed.
#include <fcntl.h>

#include "filtered_exec.h"

int main(int, char** argv)
{
    // O_TMPFILE includes O_DIRECTORY; its own bit tells it apart.
    const scmp_datum_t bit = O_TMPFILE & ~O_DIRECTORY;
    scmp_filter_ctx ctx = seccomp_init(SCMP_ACT_ALLOW);
    const bool added = ctx &&
                       seccomp_rule_add(ctx, SCMP_ACT_ERRNO(EOPNOTSUPP), SCMP_SYS(openat), 1,
                                        SCMP_A2(SCMP_CMP_MASKED_EQ, bit, bit)) == 0 &&
                       seccomp_rule_add(ctx, SCMP_ACT_ERRNO(EOPNOTSUPP), SCMP_SYS(open), 1,
                                        SCMP_A1(SCMP_CMP_MASKED_EQ, bit, bit)) == 0;
    return exec_filtered(ctx, added, argv);
}
