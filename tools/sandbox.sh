# The sandbox every run of a real package goes through: the end-to-end suites
# (tests/e2e/lib.sh), the demo (tools/demo.sh) and the package lab
# (tools/try-package.sh) source this file. A package only ever runs inside
# sandbox_run: private mount and network namespaces, tmpfs over /var/log/vorn,
# /sys/firmware, the trusted-key folder and the udev rule folders, /dev/null over the BIOS memory, the
# controller's device files and the disks, stub programs first on PATH, TMPDIR
# inside the work folder $T.
#
# Needs: T (the work folder), SANDBOX_BUILD (the build folder, for the
# simulated controller and the SMBIOS table writer). As root the namespaces are
# made directly; another user gets them inside an unprivileged user namespace
# where the kernel allows one (sandbox_available says whether it does).

: "${SANDBOX_BUILD:?SANDBOX_BUILD must point at the build folder}"
SIMCTL_LIB="$SANDBOX_BUILD/lib/libqr_simctl.so"
SMBIOS_TABLES="$SANDBOX_BUILD/bin/e2e_smbios_tables"

# Stub programs that record their calls in $T/calls.log and do nothing else.
# lsmod prints $T/stubs/lsmod.out when present; less copies its input to $T/less.in.
make_stubs() {
    local dir="$T/stubs"
    mkdir -p "$dir"
    local p
    for p in sudo shutdown lsmod modprobe rmmod mount umount udevadm less esxcli; do
        cat > "$dir/$p" <<STUB
#!/bin/sh
echo "$p \$*" >> "$T/calls.log"
case "$p" in
  lsmod) [ -f "$dir/lsmod.out" ] && cat "$dir/lsmod.out" ;;
  less) cat >> "$T/less.in"; echo "LESS=\$LESS LESSSECURE=\$LESSSECURE" >> "$T/calls.log" ;;
esac
exit 0
STUB
        chmod +x "$dir/$p"
    done
    # By default the IPMI modules count as loaded, so no module is loaded or
    # unloaded (a run may replace this list).
    printf 'ipmi_si 73728 0\nipmi_devintf 20480 0\nipmi_msghandler 77824 2 ipmi_devintf,ipmi_si\n' > "$dir/lsmod.out"
}

# simulated_controller SETTING... : later runs talk to the simulated controller
# (settings: tests/e2e/simctl/simctl.cpp; none gives an unlocked pre-17G
# controller without identity module); it records what it was asked in
# $T/controller.log. The package must be built on SelfExtractable-dynamic.
simulated_controller() {
    printf '%s\n' "$@" > "$T/controller.conf"
}

# smbios_tables SYSTEM_ID [MANUFACTURER [BIOS_VERSION]] : synthetic SMBIOS
# tables (system identifier as four hexadecimal digits) for later runs.
smbios_tables() {
    rm -rf "$T/dmi" && mkdir -p "$T/dmi"
    "$SMBIOS_TABLES" "$T/dmi" "$@" || { echo "cannot write SMBIOS tables" >&2; return 1; }
}

# sandbox_available : true when sandbox_run can make its namespaces here.
sandbox_available() {
    [ "$(id -u)" -eq 0 ] && return 0
    unshare --user --map-root-user --mount --net true 2> /dev/null
}

# isolate_devices STUBS : inside a private mount namespace, hides what a package
# could reach of the real machine (the fleet test bed uses it for its hosts too).
isolate_devices() {
    # The package never reads the real BIOS area nor reaches a real controller from a sandbox.
    for dev in /dev/mem /dev/char/mem/smbios /dev/ipmi0 /dev/ipmi/0 /dev/ipmidev/0; do if [ -e "$dev" ]; then mount --bind /dev/null "$dev"; fi; done
    # Nor does the identity-module collection reach real storage devices, udev rules or udev itself.
    for dev in /dev/sg* /dev/sd*; do if [ -e "$dev" ]; then mount --bind /dev/null "$dev"; fi; done
    for dir in /etc/udev/rules.d /lib/udev/rules.d /run/udev/rules.d; do if [ -d "$dir" ]; then mount -t tmpfs tmpfs "$dir"; fi; done
    for tool in /sbin/udevadm /sbin/udevcontrol /etc/init.d/haldaemon; do if [ -e "$tool" ]; then mount --bind "$1/udevadm" "$tool"; fi; done
}

# sandbox_run CMD ARGS... : runs CMD in fresh namespaces from $T/cwd (created)
# with stdout in $T/out, stderr in $T/err, exit code in $RC, and the log tree
# copied to $T/logs afterwards. Synthetic SMBIOS tables are taken from $T/dmi
# when present. SANDBOX_STDIN names a file fed to standard input (default
# /dev/null); SANDBOX_TIMEOUT caps the run (default 120 seconds).
# SANDBOX_LOG_SIZE sizes the log tmpfs (default 50% of memory); with
# SANDBOX_LOG_FREE=BYTES a filler leaves only that much of it free.
sandbox_run() {
    mkdir -p "$T/cwd" "$T/tmp" "$T/logs"
    # Nothing is created on the machine itself, not even an empty log folder.
    local userns=()
    [ "$(id -u)" -eq 0 ] || userns=(--user --map-root-user)
    local inner
    inner=$(cat <<'INNER'
set -e
# Where /var/log/vorn does not exist, a tmpfs over /var/log gives it a place
# (inside these namespaces only).
if [ ! -d /var/log/vorn ]; then mount -t tmpfs tmpfs /var/log; mkdir -p /var/log/vorn; fi
mount -t tmpfs -o size="${SANDBOX_LOG_SIZE:-50%}" tmpfs /var/log/vorn
mount -t tmpfs tmpfs /sys/firmware
# The trust store of package signatures: a tmpfs over /etc/vorn or, where the
# machine has none, an overlay of /etc whose changes stay in memory; its
# folder is filled from $T/trusted-keys when present. Where neither can be
# mounted (an older kernel in a user namespace) nothing is made and the run
# finds no trusted key.
trust=""
if [ -d /etc/vorn ]; then
    mount -t tmpfs tmpfs /etc/vorn && trust=1
elif mkdir -p "$T/etc-overlay" && mount -t tmpfs tmpfs "$T/etc-overlay" &&
    mkdir -p "$T/etc-overlay/upper" "$T/etc-overlay/work" &&
    mount -t overlay overlay -o "lowerdir=/etc,upperdir=$T/etc-overlay/upper,workdir=$T/etc-overlay/work" /etc 2> /dev/null; then
    trust=1
fi
if [ -n "$trust" ]; then
    mkdir -p -m 0755 /etc/vorn/updatepackage/trusted-keys
    mount -t tmpfs -o mode=0755 tmpfs /etc/vorn/updatepackage/trusted-keys
    if [ -d "$T/trusted-keys" ]; then cp -a "$T"/trusted-keys/. /etc/vorn/updatepackage/trusted-keys/; fi
fi
# After the overlay of /etc, so that its tmpfs over the udev rules lies on top.
isolate_devices "$T/stubs"
if [ -d "$T/dmi" ]; then mkdir -p /sys/firmware/dmi/tables && cp "$T"/dmi/* /sys/firmware/dmi/tables/; fi
if [ -d "$T/prelogs" ]; then cp -a "$T"/prelogs/. /var/log/vorn/; fi
# A full log disk: all but SANDBOX_LOG_FREE bytes of the log tmpfs are taken.
if [ -n "${SANDBOX_LOG_FREE:-}" ]; then
    cat /dev/zero > /var/log/vorn/filler 2>/dev/null || true
    truncate -s "-$SANDBOX_LOG_FREE" /var/log/vorn/filler
fi
set +e
if [ -f "$T/controller.conf" ]; then
    set -- env LD_PRELOAD="$SIMCTL_LIB" QR_SIMCTL="$T/controller.conf" QR_SIMCTL_LOG="$T/controller.log" \
        ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0" "$@"
fi
cd "$T/cwd"
PATH="$T/stubs:$PATH" TMPDIR="${SANDBOX_TMPDIR-$T/tmp}" timeout "${SANDBOX_TIMEOUT:-120}" "$@" \
    > "$T/out" 2> "$T/err" < "${SANDBOX_STDIN:-/dev/null}"
rc=$?
cp -a /var/log/vorn/. "$T/logs/" 2>/dev/null
exit $rc
INNER
)
    [ -d "$T/stubs" ] || make_stubs
    RC=0
    T="$T" SIMCTL_LIB="$SIMCTL_LIB" SANDBOX_TMPDIR="${SANDBOX_TMPDIR-$T/tmp}" \
        unshare "${userns[@]}" --mount --net --propagation private -- \
        bash -c "$(declare -f isolate_devices)
$inner" sandbox "$@" || RC=$?
}
