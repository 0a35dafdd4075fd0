#!/usr/bin/env bash
# Cold start of `tolv server` on the sample vault to the first 200 from /api/health, and the
# resident memory once idle. Usage: bench/server_start.sh [path/to/tolv] [runs]
set -euo pipefail
tolv=${1:-build/release/src/cmd/tolv}
runs=${2:-5}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

port_of() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

measure() {  # $1: config home; prints "<ms> <rss_kb>"
  local port; port=$(port_of)
  local t0; t0=$(date +%s%N)
  TOLV_CONFIG_HOME="$1" HOME="$scratch/home" "$tolv" server -p "$port" >/dev/null 2>&1 &
  local pid=$!
  until curl -fs "http://127.0.0.1:$port/api/health" >/dev/null 2>&1; do sleep 0.002; done
  local t1; t1=$(date +%s%N)
  sleep 2
  local rss; rss=$(awk '/VmRSS/ {print $2}' "/proc/$pid/status")
  kill -TERM "$pid"; wait "$pid" || true
  echo "$(( (t1 - t0) / 1000000 )) $rss"
}

echo "run  first-run(ms)  first-run-rss(MB)  warm(ms)  warm-rss(MB)"
for i in $(seq 1 "$runs"); do
  home="$scratch/cfg$i"
  read -r a ra < <(measure "$home")   # lays the sample vault down
  read -r b rb < <(measure "$home")   # opens the existing sample vault
  printf "%3d  %13d  %17.1f  %8d  %12.1f\n" "$i" "$a" "$(echo "$ra/1024" | bc -l)" "$b" \
    "$(echo "$rb/1024" | bc -l)"
done
