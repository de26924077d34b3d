# The framework is one fully static program: a package runs on a server that
# offers nothing but a kernel. Checked on the program file and by running
# packages inside a chroot that holds only the package, /proc, /tmp and
# /var/log (for a whole silent update also a static shell and SMBIOS tables),
# against the same runs outside it.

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
# "/", PATH /bin); the chroot's log tree is copied to $T/logs afterwards. Inside
# the sandbox's mount namespace, /proc is bound into the root, and /dev/null too
# when the root has a file of that name.
chroot_pkg() {
    rm -rf "$T/logs" "$ROOT/var/log/vorn"
    # The real mount and chroot: the sandbox puts recording stubs first on PATH.
    local mount_cmd chroot_cmd
    mount_cmd=$(PATH=/usr/sbin:/usr/bin:/sbin:/bin command -v mount)
    chroot_cmd=$(PATH=/usr/sbin:/usr/bin:/sbin:/bin command -v chroot)
    SANDBOX_TMPDIR=/tmp sandbox bash -c '
        mount_cmd=$0 chroot_cmd=$1 root=$2
        shift 2
        "$mount_cmd" --bind /proc "$root/proc" || exit 99
        if [ -f "$root/dev/null" ]; then "$mount_cmd" --bind /dev/null "$root/dev/null" || exit 99; fi
        PATH=/bin exec "$chroot_cmd" "$root" "$@"' \
        "$mount_cmd" "$chroot_cmd" "$ROOT" "/$PKG_NAME.BIN" "$@"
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

# normalise_logs FOLDER [PREFIX] : the log files of a run, one after the other,
# with what may differ between two runs masked: time stamps, the process id,
# the free space, the working folder's UUID and the run record's durations.
# PREFIX is the folder of an outside run: "PREFIX/cwd" (the start folder, where
# the package lies) and "PREFIX/tmp" (TMPDIR) become "/" and "/tmp", as they
# are inside the root.
normalise_logs() {
    local prefix=${2:-/nonexistent}
    find "$1" -type f | sort | while read -r f; do
        echo "== ${f#"$1"/}"
        sed -E -e 's/[0-9]{2}:[0-9]{2}:[0-9]{2}/TIME/g' \
            -e 's/(updated with PID: )[0-9]+/\1PID/' -e 's/(free space on disk is )[0-9]+/\1N/' \
            -e 's/(Mon|Tue|Wed|Thu|Fri|Sat|Sun)[ ,]+[A-Za-z]+ +[0-9]+[ ,]+[0-9]{4}/DATE/g' \
            -e 's/[0-9]{4}-[0-9]{2}-[0-9]{2}/DATE/g' \
            -e 's/[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}/UUID/g' \
            -e 's/vorn-update\.[A-Za-z0-9]{6}/vorn-update.XXXXXX/g' \
            -e 's/("pid": ?)[0-9]+/\1PID/g' -e 's/\.[0-9]{3}Z"/.MSZ"/g' -e 's/("durationMs": ?)[0-9]+/\1N/g' \
            -e "s#$prefix/cwd/#/#g" -e "s#$prefix/cwd#/#g" -e "s#$prefix/tmp#/tmp#g" "$f"
    done
}

expect_same_run() {
    local a="$T/$1" b="$T/$2"
    [ "$(cat "$a/rc")" = "$(cat "$b/rc")" ] || fail "exit codes differ: $(cat "$a/rc") and $(cat "$b/rc")"
    cmp "$a/out" "$b/out" || { diff "$a/out" "$b/out" >&2; fail "stdout differs"; }
    diff <(normalise_logs "$a/logs" "$T") <(normalise_logs "$b/logs") >&2 || fail "logs differ"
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

# Option matching needs no locale files: in a root that has none, "--LIST"
# is "--list", and other scripts are lower-cased as on the build machine, in
# full ("İ" becomes "i" and a combining dot above, so "--lİst" is no option).
test_unicode_option_inside_a_root_without_locale_files() {
    static_build || { echo "sanitizer build: the framework is dynamic"; return 0; }
    default_pkg
    make_root
    chroot_pkg --list
    expect_rc 0
    keep_run plain
    [ ! -e "$ROOT/usr/lib/locale" ] || fail "the root has locale files"
    chroot_pkg --LIST
    expect_rc 0
    keep_run upper
    cmp "$T/plain/out" "$T/upper/out" || fail "--LIST lists otherwise than --list: $(head -c 300 "$T/upper/out")"
    expect_stdout_contains "l64/demo_plugin"
    chroot_pkg --lİst-ΩЖ
    expect_rc 1
    [ "$(head -n 1 "$T/out")" = $'invalid option -- --li\xcc\x87st-ωж' ] || fail "lower-cased as $(head -n 1 "$T/out")"
}

# Without "less" in the root, -v prints the notes instead.
test_version_notes_inside_a_root_without_a_pager() {
    static_build || { echo "sanitizer build: the framework is dynamic"; return 0; }
    default_pkg
    make_root
    chroot_pkg -v
    expect_rc 0
    expect_stdout_contains "Update Package 23.12.02 (BLD_391) "
    expect_stdout_contains "$(head -n 1 "$DEMO_PACKAGE_SRC/Version.txt")"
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

# What the silent update needs beyond the package: Debian's statically linked
# busybox as /bin/sh (for the plugin script and the framework's shell commands)
# and as /bin/chmod (started by the framework on the working folder); /dev/null;
# the root user in /etc/passwd, read without NSS. Busybox's shell runs its own
# applets (lsmod, modprobe, rmmod...) before anything on PATH, so the sandbox's
# stubs cannot stand in for the IPMI module commands here; they cannot change
# anything either: the root has no /lib/modules for modprobe to load from, and
# rmmod is only tried for modules that lsmod did not list as loaded.
add_server_basics() {
    local busybox
    busybox=$(PATH=/usr/bin:/bin command -v busybox) || { fail "busybox-static is not installed"; return; }
    file -L "$busybox" | grep -q "statically linked" || { fail "$busybox is not statically linked"; return; }
    mkdir -p "$ROOT/bin" "$ROOT/dev" "$ROOT/etc"
    cp "$busybox" "$ROOT/bin/busybox"
    ln -s busybox "$ROOT/bin/sh"
    ln -s busybox "$ROOT/bin/chmod"
    : > "$ROOT/dev/null"
    echo "root:x:0:0:root:/root:/bin/sh" > "$ROOT/etc/passwd"
}

test_silent_update_inside_a_root_with_a_static_shell() {
    static_build || { echo "sanitizer build: the framework is dynamic"; return 0; }
    . "$E2E_SRC/tests/e2e/scenarios.sh"
    scenario_setup
    # A static program cannot take the preloaded controller: there is none, as on
    # a server without IPMI driver.
    rm -f "$T/controller.conf"
    PKG="$T/$PKG_NAME.BIN"
    build_pkg "$T/pkgsrc" "$PKG"

    # Outside: the sandbox with the plugin's folder in $T/plugin.
    mkdir -p "$T/cwd"
    cp "$PKG" "$T/cwd/$PKG_NAME.BIN"
    run_pkg "$T/cwd/$PKG_NAME.BIN" -q
    keep_run outside
    mv "$E2E_PLUGIN/calls" "$T/outside/calls"

    # Inside: the same run in a root that adds only those basics, the plugin's
    # folder and the SMBIOS tables to the package, /proc, /tmp and /var/log.
    make_root
    add_server_basics
    mkdir -p "$ROOT/sys/firmware/dmi/tables"
    cp "$T"/dmi/* "$ROOT/sys/firmware/dmi/tables/"
    cp -a "$E2E_PLUGIN" "$ROOT/plugin"
    E2E_PLUGIN=/plugin chroot_pkg -q
    keep_run inside
    cp "$ROOT/plugin/calls" "$T/inside/calls"

    expect_rc 0
    expect_stdout_contains "Execution completed successfully."
    expect_update_result "Update complete;Device: Demo 10GbE Adapter;Application: Demo Firmware;Previous version: 1.2.0;New version: 1.2.3"
    grep -q "^update " "$T/inside/calls" || fail "the plugin's update did not run: $(cat "$T/inside/calls")"
    [ -z "$(ls -A "$ROOT/tmp")" ] || fail "working folder left behind: $(ls -A "$ROOT/tmp")"
    expect_same_run outside inside
    diff "$T/outside/calls" "$T/inside/calls" >&2 || fail "the plugin was called differently"
}
