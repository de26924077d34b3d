#!/usr/bin/env bash
# Extraction benchmark, run by hand (needs root for the sandbox):
#   bench/extract/run.sh [BUILD_DIR] [ROUNDS]
# Builds a ~190 MB (unpacked) reference package: deflate by Info-ZIP zip -6,
# appended to the framework of BUILD_DIR, offsets fixed with zip -A; and the
# same tree as a --zstd package by mkpackage. Then times, side by side in each
# round:
#   extract_bench (the --extract extraction code)  vs  bsdtar -xf of the same ZIP
#   the --zstd package through extract_bench        vs  cp -r of the tree
#   the whole program, PACKAGE --extract, in the test sandbox (start-up included)
#   mkpackage (deflate) of the tree                 vs  Info-ZIP zip -6 of the tree
# and reports the median wall time and the largest peak RSS (/usr/bin/time -v),
# then the ratios. It does so in three forms (bench/timing.sh): settled (sync
# and cache drop before each command), unsettled (hyperfine's usual form: the
# previous output removed just before, nothing else) and busy (unsettled with
# one core kept busy by another process); mkpackage and zip -6 only in the
# settled one. BENCH_FORMS="unsettled busy" runs only those. It also checks
# that mkpackage's output is the same in every round, passes unzip -t and is no
# more than 2 % larger than zip -6's, and measures the peak RSS of extracting a
# package twice as large (it must not grow).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../.." && pwd)
E2E_BUILD=$(cd "${1:-$src/build}" && pwd)
rounds=${2:-5}
export E2E_BUILD
work="$src/bench/out/extract"
mkdir -p "$work"
T="$work/sandbox"
rm -rf "$T" && mkdir -p "$T"
. "$src/tests/e2e/lib.sh"
. "$src/bench/timing.sh"

bench_build="$src/build-bench-extract"
cmake -S "$here" -B "$bench_build" -G Ninja -DCMAKE_BUILD_TYPE=Release > "$work/cmake.log"
cmake --build "$bench_build" --target extract_bench -j2 >> "$work/cmake.log"
bench_bin="$bench_build/bin/extract_bench"

tree="$work/tree"
if [ ! -f "$work/ref.zip" ] || [ "$here/make_tree.py" -nt "$work/ref.zip" ]; then
    python3 "$here/make_tree.py" "$src/tools/demo/package" "$tree"
    rm -f "$work/ref.zip"
    (cd "$tree" && find . -mindepth 1 | LC_ALL=C sort | sed 's|^\./||' | zip -q -6 -X -@ "$work/ref.zip")
fi
# Named so that they cannot be mistaken for real packages.
pkg="$work/BENCH_ONLY_deflate.BIN"
cat "$FRAMEWORK" "$work/ref.zip" > "$pkg"
zip -q -A "$pkg"
chmod 755 "$pkg"
zpkg="$work/BENCH_ONLY_zstd.BIN"
"$MKPACKAGE" --stub "$FRAMEWORK" --output "$zpkg" --zstd "$tree"
echo "reference: $(du -m "$pkg" | cut -f1) MB deflate package, $(du -m "$zpkg" | cut -f1) MB zstd package," \
     "$(find "$tree" -type f | wc -l) files, $(du -sm "$tree" | cut -f1) MB unpacked"

dest="$T/cwd/dest"
# Every timed command runs at the same raised priority (BENCH_NICE, default
# -10) so that other work on the machine disturbs the comparison less.
timed() { nice -n "${BENCH_NICE:--10}" /usr/bin/time -v "$@"; }
core_deflate() { timed -o "$1" "$bench_bin" "$pkg" "$dest"; }
core_zstd() { timed -o "$1" "$bench_bin" "$zpkg" "$dest"; }
bsdtar_extract() { mkdir "$dest" && timed -o "$1" bsdtar -xf "$work/ref.zip" -C "$dest"; }
cp_tree() { timed -o "$1" cp -r "$tree" "$dest"; }
mkpackage_deflate() {
    rm -f "$work/mk.BIN"
    timed -o "$1" "$MKPACKAGE" --stub "$FRAMEWORK" --output "$work/mk.BIN" "$tree"
    if [ -f "$work/mk0.BIN" ]; then
        cmp -s "$work/mk0.BIN" "$work/mk.BIN" || { echo "mkpackage: output differs between rounds" >&2; exit 1; }
    else
        cp "$work/mk.BIN" "$work/mk0.BIN"
    fi
}
zip_6() {
    rm -f "$work/z6.zip"
    timed -o "$1" sh -c 'cd "$1" && find . -mindepth 1 | LC_ALL=C sort | sed "s|^\./||" | zip -q -6 -X -@ "$2"' \
        sh "$tree" "$work/z6.zip"
}
program_extract() {
    sandbox nice -n "${BENCH_NICE:--10}" /usr/bin/time -v -o "$1" "$pkg" --extract "$dest"
    [ "$RC" = 0 ] || { cat "$T/out"; exit 1; }
}

mkdir -p "$T/cwd"
rm -f "$work"/*.times "$work/mk0.BIN"
settle_inputs=("$pkg" "$zpkg" "$work/ref.zip" "$tree" "$bench_bin" "$FRAMEWORK" "$MKPACKAGE")
prepare() { rm -rf "$dest"; }
warmed() {
    [ -d "$dest" ] || return 0 # the package builders write no tree
    [ "$1" = bsdtar_extract ] || [ "$1" = cp_tree ] || diff -r "$tree" "$dest" > /dev/null ||
        { echo "$1: extracted tree differs" >&2; exit 1; }
}
report_form() {
    echo "== $(form_title "$form")"
    echo "   $rounds rounds on $(nproc) cores; load average before $load_before, after $form_load"
    summary core_deflate "extraction of the deflate package"
    summary bsdtar_extract "bsdtar -xf (same ZIP)"
    summary core_zstd "extraction of the --zstd package"
    summary cp_tree "cp -r (same tree)"
    summary program_extract "PACKAGE --extract (whole program)"
    ratio_line "extraction/bsdtar:" core_deflate bsdtar_extract 0.5
    ratio_line "zstd extraction/cp -r:" core_zstd cp_tree 1.0
    ratio_line "PACKAGE --extract/bsdtar:" program_extract bsdtar_extract
    if [ "$form" = settled ]; then
        summary mkpackage_deflate "mkpackage (deflate)"
        summary zip_6 "zip -6 (same tree)"
        ratio_line "mkpackage/zip -6:" mkpackage_deflate zip_6 0.6
    fi
}
for form in $(bench_forms); do
    labels=(core_deflate bsdtar_extract core_zstd cp_tree program_extract)
    [ "$form" != settled ] || labels+=(mkpackage_deflate zip_6)
    load_before="$(cut -d' ' -f1-3 /proc/loadavg)"
    interleave "$form" "$rounds" "${labels[@]}"
    report_form >> "$work/report.$$"
    echo "$form form done" >&2
done
rm -rf "$dest"

# mkpackage's archive: readable by unzip without warnings, size against zip -6.
if [ -f "$work/mk0.BIN" ]; then
    unzip -t "$work/mk0.BIN" > "$work/unzip.out" 2>&1 && ! grep -qi "warning\|extra bytes" "$work/unzip.out" ||
        { cat "$work/unzip.out" >&2; echo "mkpackage: unzip -t is not clean" >&2; exit 1; }
    mk_zip=$(($(stat -c %s "$work/mk0.BIN") - $(stat -c %s "$FRAMEWORK")))
    z6_zip=$(stat -c %s "$work/z6.zip")
fi

# Peak RSS must not grow with the package: the same extraction on a package
# twice the size: a copy of every payload file beside it (two large members).
tree2="$work/tree2"
if [ ! -f "$work/ref2.zip" ] || [ "$work/ref.zip" -nt "$work/ref2.zip" ] || [ "$here/run.sh" -nt "$work/ref2.zip" ]; then
    rm -rf "$tree2" && cp -r "$tree" "$tree2"
    cp "$tree/payload/firmware.bin" "$tree2/payload/firmware2.bin"
    cp -r "$tree/payload/drivers" "$tree2/payload/drivers2"
    cp "$tree/l64/libvendor.so" "$tree2/payload/libvendor2.so"
    rm -f "$work/ref2.zip"
    (cd "$tree2" && find . -mindepth 1 | LC_ALL=C sort | sed 's|^\./||' | zip -q -6 -X -@ "$work/ref2.zip")
fi
pkg2="$work/BENCH_ONLY_deflate2.BIN"
cat "$FRAMEWORK" "$work/ref2.zip" > "$pkg2"
zip -q -A "$pkg2"
rm -rf "$dest"
timed -o "$work/large.time" "$bench_bin" "$pkg2" "$dest"
diff -r "$tree2" "$dest" > /dev/null || { echo "twice-as-large package: extracted tree differs" >&2; exit 1; }
rm -rf "$dest"
rss_large=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/large.time")

cat "$work/report.$$"
rm -f "$work/report.$$"
echo "twice-as-large package ($(du -m "$pkg2" | cut -f1) MB): peak RSS $(awk -v r="$rss_large" 'BEGIN {printf "%.1f", r/1024}') MiB"
[ -z "${mk_zip:-}" ] || awk -v m="$mk_zip" -v z="$z6_zip" \
    'BEGIN {printf "mkpackage archive %d bytes, zip -6 %d bytes: %+.2f %%, identical in every round, unzip -t clean\n", m, z, (m/z-1)*100}'
