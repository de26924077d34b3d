#!/usr/bin/env bash
# Fails when a C or C++ file of the tree differs from the project's .clang-format.
set -euo pipefail
cd "$(dirname "$0")/.."
bad=$(git ls-files '*.cpp' '*.h' '*.c' | xargs clang-format --dry-run 2>&1 | grep -o '^[^:]*:[0-9]*:[0-9]*: warning' | cut -d: -f1 | sort -u || true)
if [ -n "$bad" ]; then
  echo "Files that differ from .clang-format (run clang-format -i on them):" >&2
  echo "$bad" >&2
  exit 1
fi
