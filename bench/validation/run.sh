#!/usr/bin/env bash
# validate_package with 5 000 inventory devices against 500 package devices.
# Goal: under 0.2 s per run. WITH_LOGS=1 adds a run that writes the log files. Needs an otherwise idle machine for stable figures.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${BUILD:-$root/build-bench-validation}
runs=${RUNS:-5}
work=$(mktemp -d "${TMPDIR:-/tmp}/qr-validation-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The main build's flags, so ccache serves the framework objects.
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER_LAUNCHER=ccache \
    -DCMAKE_C_COMPILER_LAUNCHER=ccache > /dev/null
cmake --build "$build" --target validation_bench > /dev/null

"$build/bin/validation_bench" "$work" "${INVENTORY_DEVICES:-5000}" "${PACKAGE_DEVICES:-500}" "$runs" ${WITH_LOGS:+--with-logs}
