#!/usr/bin/env bash
# Installs what is missing, builds the release tree and starts the program. With no arguments
# it runs `tolv server` (the sample vault on first run) and prints its address.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target tolv
if [ $# -eq 0 ]; then
  set -- server
fi
exec build/release/src/cmd/tolv "$@"
