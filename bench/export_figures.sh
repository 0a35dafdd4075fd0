#!/usr/bin/env bash
# The clean-export figures: a generated 10,000-document vault with incompressible attachments,
# exported against `zip -r` of the same folders (bench/export_bench.cpp).
#   bench/export_figures.sh [VAULT_DIR]   (default /tmp/v10k-export; built with the release preset)
set -euo pipefail
cd "$(dirname "$0")/.."
vault=${1:-/tmp/v10k-export}
if [ ! -d "$vault/personal/post" ]; then
  python3 /work/shared/bench/gen-vault.py "$vault" --docs 10000
fi
# The images the generated documents embed (/attachments/2024/img-N.png), 256 KiB each, and a
# few larger files; random bytes, as photos and PDFs barely compress.
mkdir -p "$vault/personal/attachments/2024" "$vault/personal/attachments/files"
for i in $(seq 0 50); do
  f="$vault/personal/attachments/2024/img-$i.png"
  [ -f "$f" ] || head -c 262144 /dev/urandom >"$f"
done
for i in 1 2 3 4; do
  f="$vault/personal/attachments/files/report-$i.pdf"
  [ -f "$f" ] || head -c 4194304 /dev/urandom >"$f"
done
cmake --preset release >/dev/null
cmake --build --preset release -j 4 --target export_bench >/dev/null
build/release/bench/export_bench "$vault" "${ROUNDS:-5}"
