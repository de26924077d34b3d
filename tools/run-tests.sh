#!/usr/bin/env bash
# Installs what is needed, builds, and runs the whole test suite (unit, fuzz
# corpus replay and end-to-end suites; the end-to-end suites need root for
# their private namespaces). Options: --sanitize builds with ASan+UBSan in
# build-asan instead of build.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "$(id -u)" -ne 0 ]; then
    command -v sudo > /dev/null || { echo "tools/run-tests.sh needs root (and sudo is not installed)" >&2; exit 1; }
    exec sudo "$0" "$@"
fi
./tools/install-deps.sh
build=build
extra=()
if [ "${1:-}" = "--sanitize" ]; then
  build=build-asan
  extra=(-DQR_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug)
fi
cmake -S . -B "$build" -G Ninja "${extra[@]}"
cmake --build "$build"
ctest --test-dir "$build" --output-on-failure -j2
