#!/usr/bin/env bash
# Installs what is missing, builds the dev and asan trees, runs every test in both and runs
# the fuzz harnesses briefly.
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
# The parsers of outside input under libFuzzer, a few seconds each on their seed corpora.
echo "== fuzz"
bash scripts/fuzz.sh 8 || status=1
# Unit and whole-program tests; ctest's summary line closes each run.
for preset in dev asan; do
  echo "== ctest ($preset)"
  ctest --preset "$preset" -j "$jobs" || status=1
done
exit $status
