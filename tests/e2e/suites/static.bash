# The framework is one fully static program: a package runs on a server that
# offers nothing but a kernel. Checked on the program file and by running
# packages inside a chroot that holds only the package, /proc, /tmp and
# /var/log, against the same runs outside it.

PKG_NAME=Demo_LN_1.2.3_A00

# A sanitizer build cannot link statically; its framework is dynamic.
static_build() {
    ! grep -qE '^QR_(SANITIZE|TSAN|FUZZ):BOOL=ON' "$E2E_BUILD/CMakeCache.txt"
}

# Built with mkpackage's default framework, as a package author would.
default_pkg() {
    PKG="$T/$PKG_NAME.BIN"
    "$MKPACKAGE" --output "$PKG" "$DEMO_PACKAGE_SRC" > "$T/mkpackage.out" 2>&1 ||
        { cat "$T/mkpackage.out" >&2; fail "mkpackage failed"; }
}

# A root holding only the package, /proc (bound in the sandbox), /tmp and /var/log.
make_root() {
    ROOT="$T/root"
    mkdir -p "$ROOT/proc" "$ROOT/tmp" "$ROOT/var/log"
    chmod 1777 "$ROOT/tmp"
    cp "$PKG" "$ROOT/$PKG_NAME.BIN"
}

# chroot_pkg ARGS... : like run_pkg, with the package run inside $ROOT (from its
# "/"); the chroot's log tree is copied to $T/logs afterwards.
chroot_pkg() {
    rm -rf "$T/logs" "$ROOT/var/log/vorn"
    # The real mount: the sandbox puts a recording stub first on PATH.
    local mount_cmd
    mount_cmd=$(PATH=/usr/sbin:/usr/bin:/sbin:/bin command -v mount)
    SANDBOX_TMPDIR=/tmp sandbox bash -c 'root=$1; shift; "$0" --bind /proc "$root/proc" && exec chroot "$root" "$@"' \
        "$mount_cmd" "$ROOT" "/$PKG_NAME.BIN" "$@"
    mkdir -p "$T/logs"
    if [ -d "$ROOT/var/log/vorn" ]; then cp -a "$ROOT/var/log/vorn/." "$T/logs/"; fi
}

# Keeps a run's results under $T/NAME for comparison.
keep_run() {
    rm -rf "${T:?}/$1"
    mkdir -p "$T/$1"
    echo "$RC" > "$T/$1/rc"
    cp "$T/out" "$T/$1/out"
    cp -a "$T/logs" "$T/$1/logs"
}

# Time stamps, the process id, the free space and the package's folder are
# the only things allowed to differ.
normalise_logs() {
    find "$1" -type f | sort | while read -r f; do
        echo "== ${f#"$1"/}"
        sed -E -e 's/[0-9]{2}:[0-9]{2}:[0-9]{2}/TIME/g' \
            -e 's/(updated with PID: )[0-9]+/\1PID/' -e 's/(free space on disk is )[0-9]+/\1N/' \
            -e 's/(Mon|Tue|Wed|Thu|Fri|Sat|Sun)[ ,]+[A-Za-z]+ +[0-9]+[ ,]+[0-9]{4}/DATE/g' \
            -e 's/[0-9]{4}-[0-9]{2}-[0-9]{2}/DATE/g' -e "s#$2##g" "$f"
    done
}

expect_same_run() {
    local a="$T/$1" b="$T/$2"
    [ "$(cat "$a/rc")" = "$(cat "$b/rc")" ] || fail "exit codes differ: $(cat "$a/rc") and $(cat "$b/rc")"
    cmp "$a/out" "$b/out" || { diff "$a/out" "$b/out" >&2; fail "stdout differs"; }
    diff <(normalise_logs "$a/logs" "$T/cwd") <(normalise_logs "$b/logs" "") >&2 || fail "logs differ"
}

test_framework_is_fully_static_and_small() {
    static_build || { echo "sanitizer build: the framework is dynamic"; return 0; }
    file -L "$FRAMEWORK" | grep -q "statically linked" || fail "not static: $(file -L "$FRAMEWORK")"
    LC_ALL=C readelf --dynamic "$FRAMEWORK" | grep -q "There is no dynamic section" || fail "has a dynamic section"
    ! LC_ALL=C readelf --program-headers "$FRAMEWORK" | grep -qE "INTERP|DYNAMIC" || fail "has a program interpreter"
    ! grep -qa "GLIBC_2\." "$FRAMEWORK" || fail "asks for versioned glibc symbols"
    local size
    size=$(stat -c %s "$FRAMEWORK")
    [ "$size" -lt $((6 << 20)) ] || fail "framework is $size bytes"
    # The dynamic twin is for tests only.
    LC_ALL=C readelf --dynamic "$FRAMEWORK_DYNAMIC" | grep -q "(NEEDED).*libc.so.6" || fail "twin is not dynamic"
}

test_mkpackage_defaults_to_the_static_framework() {
    default_pkg
    build_pkg "$DEMO_PACKAGE_SRC" "$T/explicit.BIN"
    cmp "$PKG" "$T/explicit.BIN" || fail "default framework differs from $FRAMEWORK"
    "$MKPACKAGE" --help | grep -qF -- "--stub" || fail "usage does not name --stub"
}

test_informational_commands_inside_an_empty_root() {
    static_build || { echo "sanitizer build: the framework is dynamic"; return 0; }
    default_pkg
    make_root
    mkdir -p "$T/cwd"
    cp "$PKG" "$T/cwd/$PKG_NAME.BIN"
    local args
    for args in "-fv" "--list" "-v -q" "-h" "-q -qi -f"; do
        # shellcheck disable=SC2086
        run_pkg "$T/cwd/$PKG_NAME.BIN" $args
        keep_run outside
        # shellcheck disable=SC2086
        chroot_pkg $args
        keep_run inside
        expect_same_run outside inside || { echo "with $args" >&2; return 1; }
    done
}

test_extract_inside_an_empty_root() {
    static_build || { echo "sanitizer build: the framework is dynamic"; return 0; }
    default_pkg
    make_root
    mkdir -p "$T/cwd"
    cp "$PKG" "$T/cwd/$PKG_NAME.BIN"
    run_pkg "$T/cwd/$PKG_NAME.BIN" --extract xout
    expect_rc 0
    keep_run outside
    chroot_pkg --extract xout
    expect_rc 0
    keep_run inside
    expect_same_run outside inside
    diff -r "$T/cwd/xout" "$ROOT/xout" >&2 || fail "extracted trees differ"
    diff -r "$DEMO_PACKAGE_SRC" "$ROOT/xout" >&2 || fail "extracted tree differs from the package folder"
    # Nothing but what the run itself made appeared in the root.
    [ "$(cd "$ROOT" && find . -mindepth 1 -maxdepth 1 | sort | tr '\n' ' ')" = \
        "./$PKG_NAME.BIN ./proc ./tmp ./var ./xout " ] || fail "root holds $(ls -A "$ROOT")"
}
