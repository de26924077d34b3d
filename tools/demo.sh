#!/usr/bin/env bash
# Installs what is needed, builds, makes the demonstration package from
# tools/demo/package and runs it the way an administrator would try it:
# informational commands, a silent update, a check, a same-version refusal and
# a forced update, an update that needs a reboot, an interactive update with
# typed answers, and an extraction. Every run happens safely inside private
# mount and network namespaces with tmpfs over /var/log/vorn and
# /sys/firmware, stub programs for reboot, module and mount commands, synthetic
# SMBIOS tables and a simulated management controller (needs root; started as
# another user it asks sudo for root).
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "$(id -u)" -ne 0 ]; then
    command -v sudo > /dev/null || { echo "tools/demo.sh needs root (and sudo is not installed)" >&2; exit 1; }
    exec sudo "$0" "$@"
fi
./tools/install-deps.sh
# Only the programs the demonstration runs, unoptimised and without debug
# information: a fresh machine reaches the first update in about a minute
# instead of several. The sandbox preloads the simulated controller, so the
# packages carry the dynamically linked framework; build/ (run-tests.sh, the
# static programs) is left alone.
cmake -S . -B build-demo -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-O0 -DCMAKE_C_FLAGS_DEBUG=-O0 > /dev/null
cmake --build build-demo --target SelfExtractable-dynamic mkpackage qr_simctl e2e_smbios_tables

export E2E_BUILD=$PWD/build-demo
. tests/e2e/lib.sh
T=$(mktemp -d /tmp/qr-demo.XXXXXX)
make_stubs
smbios_tables 0A1B    # a DemoEdge R100, a system the package supports
simulated_controller  # an unlocked controller without identity module
name=Demo_LN_1.2.3_A00
pkg="$T/$name.BIN"
PKG_STUB="$FRAMEWORK_DYNAMIC" build_pkg "$DEMO_PACKAGE_SRC" "$pkg"
echo "Built $pkg ($(stat -c %s "$pkg") bytes); unzip -t says: $(unzip -tq "$pkg" 2>&1)"
# The same package, but its installer configuration says that the new firmware
# needs a reboot (so that -r may reboot).
copy_demo_source "$T/reboot-src"
sed -i 's|<RebootRequired>0|<RebootRequired>1|' "$T/reboot-src/PIEConfig.xml"
reboot_pkg="$T/Demo_Reboot_LN_1.2.3_A00.BIN"
PKG_STUB="$FRAMEWORK_DYNAMIC" build_pkg "$T/reboot-src" "$reboot_pkg"

# show TITLE PACKAGE ARGS... : runs the package, shows what it printed, its exit
# code, the reboot requests the stubs recorded and the end of its main log.
show() {
    local title="$1" p="$2"
    shift 2
    echo
    echo "=== $title"
    [ -z "${DEMO_INSTALLED_VERSION:-}" ] || echo "(the simulated device has firmware $DEMO_INSTALLED_VERSION)"
    [ -z "${SANDBOX_STDIN:-}" ] || echo "(typed answers: $(sed -n l "$SANDBOX_STDIN" | tr '\n' ' '))"
    echo "\$ $(basename "$p") $*"
    rm -f "$T/calls.log"
    run_pkg "$p" "$@"
    sed 's/^/  | /' "$T/out"
    echo "[exit code $RC]"
    if grep -q '^sudo shutdown' "$T/calls.log" 2> /dev/null; then
        echo "(reboot requested, recorded by the stub: $(grep '^sudo shutdown' "$T/calls.log"))"
    fi
    local log
    log=$(main_log "$(basename "$p" .BIN)")
    if [ -f "$log" ]; then
        echo "(main log, last lines:)"
        grep -v '^$' "$log" | tail -n 8 | sed 's/^/  : /'
    fi
}

show "List the package contents" "$pkg" --list
show "Framework version" "$pkg" --frameworkversion
show "Package version (shown through the pager)" "$pkg" -v
echo "(the pager received:)"
sed 's/^/  > /' "$T/less.in" 2> /dev/null || true

export DEMO_INSTALLED_VERSION=1.2.0
show "Check whether the update applies" "$pkg" -q -c
show "Silent update" "$pkg" -q
export DEMO_INSTALLED_VERSION=1.2.3
show "Silent update when the device already has this version" "$pkg" -q
show "Forced silent update of the same version" "$pkg" -q -f
export DEMO_INSTALLED_VERSION=1.2.0 DEMO_REBOOT=1
show "Silent update that needs a reboot, with -r" "$reboot_pkg" -q -r
printf 'YES\ny\nn\n' > "$T/answers"
SANDBOX_STDIN="$T/answers" show "Interactive update with typed answers" "$pkg"
unset DEMO_INSTALLED_VERSION DEMO_REBOOT

show "Extract the package" "$pkg" --extract "$T/extracted"
echo "(extracted tree:)"
(cd "$T/extracted" && find . -type f | sort | sed 's/^/  /')
show "Extract again to the same folder" "$pkg" --extract "$T/extracted"
echo
echo "Everything is kept in $T"
