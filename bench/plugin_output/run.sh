#!/usr/bin/env bash
# Plugin that writes 200 MB to standard output while the update run streams it
# into the redirect file, against cat of the same bytes into a file.
# Goals: wall time at most 1.2x the cat floor; peak RSS at most output + 16 MiB.
# The run must take the output from a pipe and write it itself, so "catpipe"
# (cat of the same output from a pipe into a file) and "pipe" (a bare
# read/write loop) show the floor of that; plain cat copies inside the kernel.
# Needs an otherwise idle machine for stable figures.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${BUILD:-$root/build-bench-plugin-output}
size_mb=${SIZE_MB:-200}
runs=${RUNS:-5}
work=$(mktemp -d "${TMPDIR:-/tmp}/qr-plugin-output-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The main build's flags, so ccache serves the framework objects.
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER_LAUNCHER=ccache \
    -DCMAKE_C_COMPILER_LAUNCHER=ccache > /dev/null
cmake --build "$build" --target plugin_output_bench > /dev/null

# Text output (base64 lines): the decoder sees valid UTF-8, as from a real plugin.
head -c $((size_mb * 1000000 * 3 / 4)) /dev/urandom | base64 > "$work/data.bin"
printf '#!/bin/sh\nexec cat data.bin\n' > "$work/flood"
chmod +x "$work/flood"
cat "$work/data.bin" > /dev/null # into the page cache

bench="$build/bin/plugin_output_bench"
nice -n -5 "$bench" "$work" cat "$runs" 2>/dev/null || "$bench" "$work" cat "$runs"
nice -n -5 "$bench" "$work" catpipe "$runs" 2>/dev/null || "$bench" "$work" catpipe "$runs"
nice -n -5 "$bench" "$work" pipe "$runs" 2>/dev/null || "$bench" "$work" pipe "$runs"
nice -n -5 "$bench" "$work" plugin "$runs" 2>/dev/null || "$bench" "$work" plugin "$runs"
cmp "$work/out.bin" "$work/update.xml" && echo "update.xml equals the plugin's output"
# Not part of the goal: the update run then reads the file as its result
# document (this output is no XML, so the reader stops at the first byte).
"$bench" "$work" parse "$runs" | grep -v '^Error: '
