#!/usr/bin/env bash
# Installs what is missing, builds the dev and asan trees and runs every test in both.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs=$(nproc)
# Module layering and include cycles.
python3 tools/check_layout.py
for preset in dev asan; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
done
status=0
# Style: clang-format and the naming check of clang-tidy.
bash scripts/lint.sh || status=1
# Unit and whole-program tests; ctest's summary line closes each run.
for preset in dev asan; do
  echo "== ctest ($preset)"
  ctest --preset "$preset" -j "$jobs" || status=1
done
exit $status
