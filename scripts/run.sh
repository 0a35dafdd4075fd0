#!/usr/bin/env bash
# Installs what is missing, builds the release tree and starts the program.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target tolv
exec build/release/src/cmd/tolv "$@"
