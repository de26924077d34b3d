#!/bin/bash
# Builds documents_bench (Release), generates the documents and compares each
# reader with `xmllint --stream --noout` on the same file: wall time and peak
# RSS from /usr/bin/time -v, best of RUNS runs (5 by default). The last two
# columns are the floor: the same file read and walked with the pull reader,
# storing nothing. Needs an idle machine.
#   bench/documents/run_bench.sh [build dir] [devices]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build-bench-docs}
devices=${2:-20000}
runs=${RUNS:-5}
data=$(mktemp -d)
trap 'rm -rf "$data"' EXIT

cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target documents_bench -j2 >/dev/null
bench="$build/bin/documents_bench"
python3 "$here/gen_documents.py" "$data" "$devices"

# Prints "<seconds> <peak RSS kB>" of the best (fastest) of $runs runs: wall
# time measured around the command (/usr/bin/time's own figure has only 10 ms
# resolution), peak RSS from /usr/bin/time -v.
measure() {
    local best_t="" best_m=""
    for _ in $(seq "$runs"); do
        local t m
        t=$(python3 -c 'import subprocess, sys, time
start = time.perf_counter()
subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, check=True)
print("%.4f" % (time.perf_counter() - start))' /usr/bin/time -v -o "$data/time.txt" "$@")
        m=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$data/time.txt")
        if [ -z "$best_t" ] || awk "BEGIN{exit !($t < $best_t)}"; then best_t=$t; best_m=$m; fi
    done
    echo "$best_t $best_m"
}

printf '%-10s %10s %9s %14s %10s %15s %12s %8s %13s\n' document bytes reader_s reader_RSS_kB xmllint_s xmllint_RSS_kB ratio_t/rss pull_s pull_RSS_kB
for kind in package inventory; do
    case $kind in
    package) file="$data/package.xml" ;;
    inventory) file="$data/sp_inv.xml" ;;
    esac
    "$bench" "$kind" "$file"
    read -r rt rm < <(measure "$bench" "$kind" "$file")
    read -r xt xm < <(measure xmllint --stream --noout "$file")
    read -r pt pm < <(measure "$bench" pull "$file")
    printf '%-10s %10s %9s %14s %10s %15s %6.2f/%.2f %8s %13s\n' "$kind" "$(stat -c %s "$file")" "$rt" "$rm" "$xt" "$xm" \
        "$(awk "BEGIN{print $rt/$xt}")" "$(awk "BEGIN{print $rm/$xm}")" "$pt" "$pm"
done
