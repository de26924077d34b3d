#!/usr/bin/env bash
# Whole-update benchmark, run by hand (needs root for the sandbox):
#   bench/flows/run.sh [BUILD_DIR] [ROUNDS]
# The reference package of bench/extract (~190 MB unpacked: a 160 MiB image,
# 2000 small driver files, a 3 MB library) with the demo plugin, which answers
# at once (DEMO_UPDATE_SECONDS=0), zipped once with Info-ZIP zip -6 and
# appended to the framework. Times, side by side in each round:
#   PACKAGE -q                the whole silent update in the test sandbox
#                             (synthetic SMBIOS tables, simulated controller)
#   bsdtar -xf                the same ZIP, extraction alone
# and, to show where the time of the update goes:
#   PACKAGE --extract DIR     start-up and extraction alone
#   SMALL -q                  the same update of a package without the big
#                             payload: controller, plugin runs, validation, logs
#   rm -rf                    deleting an extracted tree (the working folder)
#   STATIC -q                 the shipped, fully static framework with the same
#                             archive on a machine without a controller (the
#                             preload cannot reach a static program)
#   SIGNED -q                 PACKAGE signed (mkpackage sign), on a server that
#                             trusts the key: the update with its signature check
#   BIG --verify              the signature check alone of a 200 MB package
#   sha512sum BIG             the floor of that check: one SHA-512 pass
# lsmod is a small static stand-in (lsmod_stub.c), as the real lsmod is one
# program: the e2e stub, a recording shell script, would add two process starts
# to each of the nine module checks of an update.
# Reports the median wall time of each and the ratio update/bsdtar, then where
# the time of one update goes (bench/flows/phase_clock.c, phases.py). All of it
# in the settled form (bench/timing.sh: sync and cache drop before each
# command); the update, the extraction alone and bsdtar also in the unsettled
# form (hyperfine's usual one: the previous output removed just before, nothing
# else) and the busy one (unsettled, one core kept busy by another process).
# BENCH_FORMS="unsettled busy" runs only those.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../.." && pwd)
E2E_BUILD=$(cd "${1:-$src/build}" && pwd)
rounds=${2:-5}
export E2E_BUILD
work="$src/bench/out/flows"
mkdir -p "$work"
T="$work/sandbox"
rm -rf "$T" && mkdir -p "$T"
. "$src/tests/e2e/lib.sh"
. "$src/bench/timing.sh"
make_stubs
cc -static -O2 -o "$T/stubs/lsmod" "$here/lsmod_stub.c"
smbios_tables 0A1B
simulated_controller
export DEMO_UPDATE_SECONDS=0

tree="$work/tree"
if [ ! -f "$work/ref.zip" ] || [ "$src/bench/extract/make_tree.py" -nt "$work/ref.zip" ] ||
    [ "$DEMO_PACKAGE_SRC/l64/demo_plugin" -nt "$work/ref.zip" ]; then
    python3 "$src/bench/extract/make_tree.py" "$DEMO_PACKAGE_SRC" "$tree"
    rm -f "$work/ref.zip"
    (cd "$tree" && find . -mindepth 1 | LC_ALL=C sort | sed 's|^\./||' | zip -q -6 -X -@ "$work/ref.zip")
fi
# Named so that they cannot be mistaken for real packages. The simulated
# controller is preloaded, so the packages carry the dynamically linked framework.
pkg="$work/BENCH_ONLY_LN_1.2.3_A00.BIN"
cat "$FRAMEWORK_DYNAMIC" "$work/ref.zip" > "$pkg"
zip -q -A "$pkg"
chmod 755 "$pkg"
static_pkg="$work/BENCH_ONLY_STATIC_LN_1.2.3_A00.BIN"
cat "$FRAMEWORK" "$work/ref.zip" > "$static_pkg"
zip -q -A "$static_pkg"
chmod 755 "$static_pkg"
small="$work/BENCH_ONLY_SMALL_LN_1.2.3_A00.BIN"
PKG_STUB="$FRAMEWORK_DYNAMIC" build_pkg "$DEMO_PACKAGE_SRC" "$small"
# Signed twins: the reference package, and a 200 MB one (random, so stored) for --verify.
rm -f "$work/bench.pub" "$work/bench.sec"
"$MKPACKAGE" keygen -n -p "$work/bench.pub" -s "$work/bench.sec" > /dev/null
signed="$work/BENCH_ONLY_SIGNED_LN_1.2.3_A00.BIN"
"$MKPACKAGE" sign --key "$work/bench.sec" "$pkg" "$signed"
big="$work/BENCH_ONLY_BIG_LN_1.2.3_A00.BIN"
if [ ! -f "$work/big/payload/random.bin" ]; then
    rm -rf "$work/big" && cp -a "$DEMO_PACKAGE_SRC" "$work/big"
    head -c $((200 << 20)) /dev/urandom > "$work/big/payload/random.bin"
fi
build_pkg "$work/big" "$big" --sign "$work/bench.sec"
echo "reference: $(du -m "$pkg" | cut -f1) MB package, $(find "$tree" -type f | wc -l) files," \
     "$(du -sm "$tree" | cut -f1) MB unpacked"

dest="$T/cwd/dest"
timed() { nice -n "${BENCH_NICE:--10}" /usr/bin/time -v "$@"; }
# Each run must really update: exit code 0 and the plugin's update in the log.
in_sandbox() {
    local out="$1"
    shift
    sandbox nice -n "${BENCH_NICE:--10}" /usr/bin/time -v -o "$out" "$@"
    [ "$RC" = 0 ] || { echo "$* failed with $RC:" >&2; cat "$T/out" "$T/err" >&2; exit 1; }
}
silent_update() {
    in_sandbox "$1" "$pkg" -q
    grep -q "Update complete" "$(main_log BENCH_ONLY_LN_1.2.3_A00)" || { echo "no update" >&2; exit 1; }
}
small_update() { in_sandbox "$1" "$small" -q; }
static_update() {
    mv "$T/controller.conf" "$T/controller.off"
    in_sandbox "$1" "$static_pkg" -q
    mv "$T/controller.off" "$T/controller.conf"
}
program_extract() { in_sandbox "$1" "$pkg" --extract "$dest"; }
# The signed runs find the bench key among the trusted keys; the unsigned ones find none.
with_trusted_key() {
    mkdir -p "$T/trusted-keys" && cp "$work/bench.pub" "$T/trusted-keys/"
    "$@"
    rm -rf "$T/trusted-keys"
}
signed_update() {
    with_trusted_key in_sandbox "$1" "$signed" -q
    grep -q "Package signature: verified" "$(main_log BENCH_ONLY_SIGNED_LN_1.2.3_A00)" || { echo "not verified" >&2; exit 1; }
}
big_verify() { with_trusted_key in_sandbox "$1" "$big" --verify; }
big_sha512sum() { timed -o "$1" sha512sum "$big" > /dev/null; }
bsdtar_extract() { mkdir "$dest" && timed -o "$1" bsdtar -xf "$work/ref.zip" -C "$dest"; }
# As in the update, the tree is deleted soon after it was written.
delete_tree() { cp -r "$tree" "$dest" && timed -o "$1" rm -rf "$dest"; }


mkdir -p "$T/cwd"
rm -f "$work"/*.times
settle_inputs=("$pkg" "$static_pkg" "$small" "$signed" "$big" "$work/ref.zip" "$tree" "$FRAMEWORK_DYNAMIC" "$SIMCTL_LIB")
prepare() { rm -rf "$dest" "$T/tmp"/*; }
warmed() { :; }
report_form() {
    echo "== $(form_title "$form")"
    echo "   $rounds rounds on $(nproc) cores; load average before $load_before, after $form_load"
    summary silent_update "PACKAGE -q (whole silent update)"
    summary bsdtar_extract "bsdtar -xf (same ZIP)"
    summary program_extract "PACKAGE --extract (start-up + extraction)"
    if [ "$form" = settled ]; then
        summary small_update "SMALL -q (update without the big payload)"
        summary delete_tree "rm -rf of the extracted tree"
        summary static_update "STATIC -q (shipped program, no controller)"
        summary signed_update "SIGNED -q (signed, key trusted)"
        summary big_verify "BIG --verify (200 MB package)"
        summary big_sha512sum "sha512sum BIG"
    fi
    ratio_line "silent update/bsdtar:" silent_update bsdtar_extract 1.0
    awk -v c="$(median_cpu silent_update)" -v d="$(median_cpu bsdtar_extract)" \
        'BEGIN {printf "  %-40s %.2f\n", "silent update/bsdtar, cpu time:", c/d}'
    ratio_line "PACKAGE --extract/bsdtar:" program_extract bsdtar_extract
    if [ "$form" = settled ]; then
        ratio_line "signed/unsigned update:" signed_update silent_update 1.10
        ratio_line "--verify/sha512sum of 200 MB:" big_verify big_sha512sum 1.20
    fi
}
for form in $(bench_forms); do
    labels=(silent_update bsdtar_extract program_extract)
    [ "$form" != settled ] ||
        labels+=(small_update delete_tree static_update signed_update big_verify big_sha512sum)
    load_before="$(cut -d' ' -f1-3 /proc/loadavg)"
    interleave "$form" "$rounds" "${labels[@]}"
    report_form >> "$work/report.$$"
    echo "$form form done" >&2
done
rm -rf "$dest"
cat "$work/report.$$"
rm -f "$work/report.$$"

# One more update, its phases noted by a preload beside the simulated controller.
cc -shared -fPIC -O2 -o "$work/phase_clock.so" "$here/phase_clock.c" -ldl
rm -rf "$dest" "$T/tmp"/* "$work/phases.log"
SIMCTL_LIB="$SIMCTL_LIB:$work/phase_clock.so" PHASE_CLOCK_LOG="$work/phases.log" silent_update /dev/null
python3 "$here/phases.py" "$work/phases.log"
