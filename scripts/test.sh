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
# Style checks, off until the tree passes them; TOLV_LINT=1 turns them on.
if [ "${TOLV_LINT:-0}" = 1 ]; then
  bash scripts/lint.sh || status=1
fi
# Unit and whole-program tests; ctest's summary line closes each run.
for preset in dev asan; do
  echo "== ctest ($preset)"
  ctest --preset "$preset" -j "$jobs" || status=1
done
exit $status
