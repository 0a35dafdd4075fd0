#!/usr/bin/env bash
# Opens a vault with `tolv server`, waits for the boot pipeline to finish, and prints the time
# of each boot step (from the log) and the resident memory a few seconds after, when idle.
# Run it on a vault without .tolv/ for the first index, then again for a restart.
#   bench/boot_figures.sh <vault> [path/to/tolv] [idle-seconds]
set -euo pipefail
vault=$1
tolv=${2:-build/release/src/cmd/tolv}
idle=${3:-5}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
log="$scratch/cfg/tolv/logs/tolv.log"
t0=$(date +%s%N)
TOLV_CONFIG_HOME="$scratch/cfg" HOME="$scratch/home" TOLV_LOG_LEVEL=info \
  "$tolv" --vault "$vault" server -p "$port" >/dev/null 2>&1 &
pid=$!
until grep -q "pipeline: WarmGraphCache: done" "$log" 2>/dev/null; do sleep 0.02; done
t1=$(date +%s%N)
sleep "$idle"
rss=$(awk '/VmRSS/ {print $2}' "/proc/$pid/status")
kill -TERM "$pid"; wait "$pid" || true
grep -E "\[boot\] pipeline: .*: done in|\[reconcile\] (indexed|done)|doc-links sweep: indexed" "$log" |
  sed -E 's/^[0-9\/]+ [0-9:.]+ [^ ]+ //'
first=$(grep -m1 "pipeline: ReconcileIndex: start" "$log" | awk '{print $2}')
last=$(grep "pipeline: WarmGraphCache: done" "$log" | tail -1 | awk '{print $2}')
echo "boot steps from ${first} to ${last}; process start to last step $(( (t1 - t0) / 1000000 )) ms"
echo "idle RSS after ${idle}s: $(( rss / 1024 )) MB"
