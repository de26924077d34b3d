#!/usr/bin/env bash
# Installs what is needed, builds, makes the demonstration package from
# tools/demo/package and runs it safely: every run happens inside private
# mount and network namespaces with tmpfs over /var/log/vorn and /sys/firmware
# and stub programs for reboot, module and mount commands (needs root).
set -euo pipefail
cd "$(dirname "$0")/.."
./tools/install-deps.sh
cmake -S . -B build -G Ninja > /dev/null
cmake --build build

export E2E_BUILD=$PWD/build
. tests/e2e/lib.sh
T=$(mktemp -d /tmp/qr-demo.XXXXXX)
make_stubs
pkg="$T/Demo_LN_1.2.3_A00.BIN"
build_pkg "$DEMO_PACKAGE_SRC" "$pkg"
echo "Built $pkg ($(stat -c %s "$pkg") bytes); unzip -t says: $(unzip -tq "$pkg" 2>&1)"

show() {
    echo
    echo "\$ $(basename "$pkg") $*"
    run_pkg "$pkg" "$@"
    cat "$T/out"
    echo "[exit code $RC]"
}

show --list
show --frameworkversion
show -v
echo "(the pager received:)"; cat "$T/less.in" 2>/dev/null || true
show --extract "$T/extracted"
echo "(extracted tree:)"; (cd "$T/extracted" && find . -type f | sort)
show --extract "$T/extracted"
echo
echo "Main log of the last run ($(main_log Demo_LN_1.2.3_A00 | sed "s|$T/logs|/var/log/vorn|")):"
cat "$(main_log Demo_LN_1.2.3_A00)"
echo "Everything is kept in $T"
