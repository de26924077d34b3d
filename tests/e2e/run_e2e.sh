#!/usr/bin/env bash
# run_e2e.sh SUITE [TEST...]: runs the test_* functions of one suite, each in a
# fresh folder. Needs root (namespaces). Exit status is the number of failures.
set -u
suite="$1"
shift
here=$(cd "$(dirname "$0")" && pwd)
E2E_WORK=${E2E_WORK:-$(mktemp -d /tmp/qr-e2e.XXXXXX)}
export E2E_WORK
. "$here/lib.sh"
. "$suite"

tests=("$@")
[ ${#tests[@]} -gt 0 ] || mapfile -t tests < <(declare -F | awk '{print $3}' | grep '^test_')
failed=0
for t in "${tests[@]}"; do
    T="$E2E_WORK/$(basename "$suite" .bash)/$t"
    rm -rf "$T" && mkdir -p "$T"
    ( set -e; cd "$T"; "$t" ) > "$T/test.log" 2>&1
    rc=$?
    if [ "$rc" -eq 0 ]; then
        echo "PASS $t"
        # A test that skipped part of its work says so.
        grep '^SKIP' "$T/test.log" | sed 's/^/    /'
    else
        echo "FAIL $t"
        sed 's/^/    /' "$T/test.log"
        failed=$((failed + 1))
    fi
done
[ "$failed" -eq 0 ] && [ -z "${E2E_KEEP:-}" ] && rm -rf "$E2E_WORK/$(basename "$suite" .bash)"
exit "$failed"
