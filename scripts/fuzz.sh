#!/usr/bin/env bash
# Builds the fuzz harnesses (preset fuzz: clang, libFuzzer, ASan + UBSan) and runs each on its
# seed corpus for a short time. Exits non-zero when a build fails or a harness finds a crash,
# a leak, a timeout or a broken invariant; the input that did it is kept under build/fuzz.
#   scripts/fuzz.sh [seconds per harness]     (default 8)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-8}

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)" --target tolv_fuzzers

out=build/fuzz/fuzz
mkdir -p "$out/artifacts"
status=0
for corpus in fuzz/corpus/*/; do
  name=$(basename "$corpus")
  # New inputs go to a scratch folder; the seed corpus in the tree stays as it is.
  scratch=$(mktemp -d)
  if "$out/fuzz_$name" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$out/artifacts/$name-" "$scratch" "$corpus" >"$out/$name.log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$out/$name.log")
    echo "fuzz $name: ok, ${runs:-?} inputs in ${seconds}s"
  else
    echo "fuzz $name: FAILED (log: $out/$name.log)"
    grep -E "invariant broken|ERROR|SUMMARY|runtime error" "$out/$name.log" | head -5 || true
    status=1
  fi
  rm -rf "$scratch"
done
exit $status
