#!/usr/bin/env bash
# A whole silent run of the demo package (scripted plugin, inside the test
# sandbox of tests/e2e/lib.sh) whose update plugin floods one stream:
#   stdout: 256 MB on standard output, which the command redirects into its
#           result document (so the framework writes it)
#   stderr: 1.5 GB on standard error
# Prints the framework's peak resident set and the package log's size.
# Goals: peak RSS under 64 MiB and package log under 24 MB whatever the plugin writes.
# Needs root (namespaces) and the e2e build: BUILD (default build/).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
export E2E_BUILD=${BUILD:-$root/build}
# shellcheck source=/dev/null
. "$root/tests/e2e/lib.sh"
# shellcheck source=/dev/null
. "$root/tests/e2e/scenarios.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/qr-flood-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

flood() {
    local name=$1 hook=$2
    T="$work/$name"
    mkdir -p "$T"
    scenario_setup
    pieconfig 's#<Command>demo_plugin -u -o update.xml</Command>#<Command>demo_plugin -u \&gt; update.xml</Command>#'
    no_document update
    plugin_hook update "$hook"
    SCENARIO_PKG="$T/$SCENARIO_PKG_NAME.BIN"
    PKG_STUB="$FRAMEWORK_DYNAMIC" build_pkg "$T/pkgsrc" "$SCENARIO_PKG"
    local start=$SECONDS
    SANDBOX_TIMEOUT=1800 sandbox /usr/bin/time -f '%M' -o "$T/rss" "$SCENARIO_PKG" -q
    local rss_kib log_bytes
    rss_kib=$(tail -n 1 "$T/rss")
    log_bytes=$(stat -c %s "$(package_log "$SCENARIO_PKG_NAME")")
    printf '%-7s exit %s  peak RSS %6.1f MiB  package log %6.2f MB  main log %s bytes  %s s\n' "$name" "$RC" \
        "$(echo "$rss_kib / 1024" | bc -l)" "$(echo "$log_bytes / 1000000" | bc -l)" \
        "$(stat -c %s "$(main_log "$SCENARIO_PKG_NAME")")" "$((SECONDS - start))"
}

flood stdout 'head -c 256000000 /dev/zero | tr "\0" x'
flood stderr 'head -c 1500000000 /dev/zero | tr "\0" y >&2'
