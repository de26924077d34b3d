#!/usr/bin/env bash
# Installs what is needed, builds, and runs the whole test suite (unit, fuzz
# corpus replay and end-to-end suites; the end-to-end suites need root for
# their private namespaces). Options: --sanitize builds with ASan+UBSan in
# build-asan instead of build; --release does the same with a Release (-O3)
# build in build-release; --tsan builds the threaded parts (extraction, IPMI
# sessions, termination signals, the action controller) with ThreadSanitizer
# in build-tsan and runs their tests.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "$(id -u)" -ne 0 ]; then
    command -v sudo > /dev/null || { echo "tools/run-tests.sh needs root (and sudo is not installed)" >&2; exit 1; }
    exec sudo "$0" "$@"
fi
./tools/install-deps.sh
build=build
extra=()
targets=()
tests=()
case "${1:-}" in
  --sanitize)
    build=build-asan
    extra=(-DQR_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug)
    # The fleet rollouts drive the same package as the end-to-end suites; once, in the other builds, is enough.
    tests=(-E '^fleet\.') ;;
  --release)
    build=build-release
    extra=(-DCMAKE_BUILD_TYPE=Release) ;;
  --tsan)
    build=build-tsan
    extra=(-DQR_TSAN=ON -DCMAKE_BUILD_TYPE=Debug)
    targets=(--target extract_tests ipmi_tests frontend_tests flows_tests)
    tests=(-R '^(extract|ipmi|frontend|flows)\.')
    # halt_on_error: the first data race fails the test that shows it.
    export TSAN_OPTIONS="halt_on_error=1 suppressions=$PWD/tests/tsan.supp ${TSAN_OPTIONS:-}" ;;
esac
cmake -S . -B "$build" -G Ninja "${extra[@]}"
cmake --build "$build" "${targets[@]}"
ctest --test-dir "$build" --output-on-failure -j2 "${tests[@]}"
