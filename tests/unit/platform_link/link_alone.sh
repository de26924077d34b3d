#!/usr/bin/env bash
# The platform library promises one archive and one header: a program that
# includes qr_platform.h and links libqr_platform.a with the system libraries
# the header names must link. The consumer takes the address of every function
# the header declares, so a symbol left in another archive fails the link. It
# is linked, never run (it would reach the controller).
# Usage: link_alone.sh CC INCLUDE_DIR ARCHIVE OUT_DIR [EXTRA_LINK_FLAGS...]
set -euo pipefail
cc=$1 include=$2 archive=$3 out=$4
shift 4
mkdir -p "$out"
header="$include/qr_platform.h"
mapfile -t functions < <(grep -oE '^[A-Za-z_][A-Za-z_0-9 ]*[ *]+[A-Za-z_][A-Za-z_0-9]*\(' "$header" \
    | sed -E 's/.*[ *]([A-Za-z_][A-Za-z_0-9]*)\($/\1/')
[ "${#functions[@]}" -gt 10 ] || { echo "found only ${#functions[@]} functions in $header" >&2; exit 1; }
{
    echo '#include "qr_platform.h"'
    echo '#include <stdio.h>'
    echo 'typedef void (*any_function)(void);'
    echo 'static any_function const functions[] = {'
    for f in "${functions[@]}"; do echo "    (any_function)$f,"; done
    echo '};'
    echo 'int main(void) { printf("%zu\n", sizeof functions / sizeof functions[0]); return 0; }'
} > "$out/consumer.c"
# The system libraries the header names, nothing of the build tree but the archive.
libs=$(sed -n 's/^ \* Link with: \([^*]*\).*/\1/p' "$header")
[ -n "$libs" ] || { echo "$header names no system libraries (\" * Link with: ...\")" >&2; exit 1; }
# shellcheck disable=SC2086
"$cc" -std=c11 -Wall -Werror -I"$include" "$out/consumer.c" "$archive" $libs "$@" -o "$out/consumer"
echo "linked a consumer of ${#functions[@]} functions against $(basename "$archive") alone"
