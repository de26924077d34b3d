#!/usr/bin/env bash
# Builds the activation rule benchmark (Release) and runs the goal case,
# 1000 rules over 5000 devices, then a grid that shows how evaluation time
# grows with rules x devices. Run by hand from the repository root.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$root/build-rules-bench}
cmake -S "$root/bench/activationrule" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target activationrule_bench -j2 >/dev/null
bench=$(find "$build" -name activationrule_bench -type f -perm -u+x | head -n1)

"$bench" 1000 5000
echo
for r in 250 500 1000 2000; do
  for d in 1250 2500 5000 10000; do
    "$bench" "$r" "$d" | tail -n1
  done
done
