# Shared helpers of the end-to-end suites. A suite defines test_* functions;
# run_e2e.sh runs each in its own folder $T. Packages only ever run inside
# sandbox() (tools/sandbox.sh): private mount and network namespaces, tmpfs over
# /var/log/vorn, /sys/firmware and the trusted-key folder (filled from
# $T/trusted-keys), stub programs first on PATH, TMPDIR inside $T.

: "${E2E_BUILD:?E2E_BUILD must point at the build folder}"
E2E_SRC=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
FRAMEWORK="$E2E_BUILD/bin/SelfExtractable"
MKPACKAGE="$E2E_BUILD/bin/mkpackage"
# The simulated controller is preloaded, which needs a dynamically linked framework.
FRAMEWORK_DYNAMIC="$E2E_BUILD/bin/SelfExtractable-dynamic"
[ -x "$FRAMEWORK_DYNAMIC" ] || FRAMEWORK_DYNAMIC="$FRAMEWORK"
DEMO_PACKAGE_SRC="$E2E_SRC/tools/demo/package"
# make_stubs, simulated_controller, smbios_tables and sandbox_run.
SANDBOX_BUILD="$E2E_BUILD"
. "$E2E_SRC/tools/sandbox.sh"

fail() {
    echo "FAIL: $*" >&2
    return 1
}

# slow_pager SECONDS [MARKER [RELEASE]]: the pager stub of -v swallows its
# text, touches MARKER when given, and then stands still, so the run holds the
# lock meanwhile: SECONDS long, or until RELEASE exists (SECONDS at most), so a
# test on a loaded machine decides itself when the holder lets go.
slow_pager() {
    if [ -n "${3:-}" ]; then
        cat > "$T/stubs/less" <<STUB
#!/bin/sh
touch "$2"
cat > /dev/null
i=0
while [ ! -e "$3" ] && [ \$i -lt \$(($1 * 20)) ]; do sleep 0.05; i=\$((i + 1)); done
STUB
    else
        cat > "$T/stubs/less" <<STUB
#!/bin/sh
${2:+touch "$2"}
cat > /dev/null
sleep $1
STUB
    fi
    chmod +x "$T/stubs/less"
}

# starts_at_once N RELEASE PROGRAM ARGS...: starts PROGRAM ARGS N times at
# once; the start that wins the lock is held (by a pager or plugin stub that
# waits for RELEASE) until all the others have ended, however slow the
# machine. Start I writes its output to $T/out.I and "I PID STATUS" to $T/rcs.
starts_at_once() {
    local n=$1 release=$2
    shift 2
    cat > "$T/many.sh" <<SCRIPT
#!/bin/bash
declare -A index
for i in \$(seq 1 $n); do "\$@" > "$T/out.\$i" 2>&1 & index[\$!]=\$i; done
for i in \$(seq 1 $n); do
    wait -n -p pid
    echo "\${index[\$pid]} \$pid \$?" >> "$T/rcs"
    [ \$i -eq $((n - 1)) ] && touch "$release"
done
SCRIPT
    chmod +x "$T/many.sh"
    run_pkg "$T/many.sh" "$@"
}

# Copies the demo package folder to $T/pkgsrc (or $2) for a test to modify.
copy_demo_source() {
    local dest="${1:-$T/pkgsrc}"
    rm -rf "$dest"
    cp -a "$DEMO_PACKAGE_SRC" "$dest"
}

# build_pkg FOLDER OUT [mkpackage options...]; PKG_STUB chooses another framework build.
build_pkg() {
    local src="$1" out="$2"
    shift 2
    "$MKPACKAGE" --stub "${PKG_STUB:-$FRAMEWORK}" --output "$out" "$@" "$src" > "$T/mkpackage.out" 2>&1 ||
        { cat "$T/mkpackage.out" >&2; fail "mkpackage failed for $src"; }
}

# sandbox CMD ARGS... : sandbox_run of tools/sandbox.sh (outputs in $T/out,
# $T/err, exit code in $RC, logs in $T/logs); any sanitizer report fails the test.
sandbox() {
    sandbox_run "$@"
    # A sanitizer build reports on standard error; any report fails the test.
    if grep -qE 'runtime error:|ERROR: (Address|Leak|Thread)Sanitizer' "$T/err" 2>/dev/null; then
        head -n 30 "$T/err" >&2
        fail "sanitizer report"
    fi
    return 0
}

# run_pkg PACKAGE ARGS... : sandbox with the package as command.
run_pkg() { sandbox "$@"; }

expect_rc() {
    [ "$RC" = "$1" ] || fail "exit code $RC, expected $1 (stdout: $(head -c 600 "$T/out"))"
}

# The line an unsigned package prints when the server trusts no key (the
# sandbox default); suites about other things leave it out of their comparisons.
UNSIGNED_WARNING="Warning: the package is not signed and no trusted key is configured; its origin is not checked."
# without_unsigned_warning FILE: FILE's bytes but for that line.
without_unsigned_warning() {
    local warning
    warning=$(printf '%s' "$UNSIGNED_WARNING" | sed 's/[].[*^$/\\]/\\&/g')
    sed -e "/^$warning\$/d" "$1"
}
# What --list adds after the members in that case.
UNSIGNED_STATE="Package signature: unsigned: the package is not signed and no trusted key is configured"

# Whole standard output must equal the given text exactly (use $'...' for
# newlines), but for the line $UNSIGNED_WARNING.
expect_stdout_eq() {
    local want="$1"
    local got
    got=$(cat "$T/out"; echo x)
    got=${got%x}
    got=${got//"$UNSIGNED_WARNING"$'\n'/}
    [ "$got" = "$want" ] || {
        diff <(printf '%s' "$want") "$T/out" >&2
        fail "stdout differs"
    }
}

expect_stdout_contains() {
    grep -qF -- "$1" "$T/out" || fail "stdout lacks '$1' (stdout: $(head -c 600 "$T/out"))"
}

expect_stdout_lacks() {
    ! grep -qF -- "$1" "$T/out" || fail "stdout has '$1'"
}

# expect_file_contains FILE TEXT
expect_file_contains() {
    [ -f "$1" ] || fail "missing file $1"
    grep -qF -- "$2" "$1" || fail "$1 lacks '$2'"
}

expect_file_lacks() {
    [ ! -f "$1" ] || ! grep -qF -- "$2" "$1" || fail "$1 has '$2'"
}

expect_no_path() {
    [ ! -e "$1" ] && [ ! -L "$1" ] || fail "$1 exists"
}

expect_calls_contain() {
    grep -qF -- "$1" "$T/calls.log" 2>/dev/null || fail "no recorded call '$1' (calls: $(cat "$T/calls.log" 2>/dev/null))"
}

expect_no_calls_of() {
    ! grep -q "^$1 " "$T/calls.log" 2>/dev/null || fail "unexpected call of $1"
}

# Log files of the last sandbox run, for a package named NAME.BIN.
main_log() { echo "$T/logs/updatepackage/log/$1.txt"; }
package_log() { echo "$T/logs/updatepackage/log/support/$1.log"; }

# check_records FILE OPTION... : FILE (a result document, or the history with
# one record a line) is valid against the schema; OPTIONs of
# tests/support/check_result_document.py (--lines N, --expect PATH=VALUE).
check_records() {
    local file="$1"
    shift
    python3 "$E2E_SRC/tests/support/check_result_document.py" --schema "$E2E_SRC/docs/result-document.schema.json" \
        "$@" "$file" >&2 || fail "records in $file"
}

# expect_result NAME [PATH=VALUE...] : the last run's result document "NAME.json"
# is valid, its exit code is the run's, and each dotted PATH holds VALUE (JSON,
# or a plain string).
expect_result() {
    local name="$1" e
    shift
    local args=(--expect "run.exitCode=$RC")
    for e in "$@"; do args+=(--expect "$e"); done
    check_records "$T/logs/updatepackage/log/$name.json" "${args[@]}"
}

# expect_result_as_logged NAME [PATH=VALUE...] : expect_result, and the
# document's devices carry the versions of the main log's update-result section.
expect_result_as_logged() {
    local name="$1" e
    shift
    local args=(--expect "run.exitCode=$RC" --logged-devices "$(main_log "$name")")
    for e in "$@"; do args+=(--expect "$e"); done
    check_records "$T/logs/updatepackage/log/$name.json" "${args[@]}"
}

# expect_history LINES [PATH=VALUE...] : "history.jsonl" of the last run holds
# LINES valid records; the PATHs are checked on the last one.
expect_history() {
    local args=(--lines "$1") e
    shift
    for e in "$@"; do args+=(--expect "$e"); done
    check_records "$T/logs/updatepackage/log/history.jsonl" "${args[@]}"
}
