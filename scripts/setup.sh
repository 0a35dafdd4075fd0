#!/usr/bin/env bash
# Installs every Debian package that building and testing need, then the pinned npm packages.
# Safe to run again; runs apt-get only when something is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build pkg-config git ca-certificates
  libsqlite3-dev nlohmann-json3-dev libyaml-cpp-dev
  libboost1.81-dev libboost-url1.81-dev
  libcurl4-openssl-dev libssl-dev libicu-dev zlib1g-dev
  libcmark-gfm-dev libcmark-gfm-extensions-dev libgumbo-dev libzip-dev libpugixml-dev
  libcli11-dev libfmt-dev libre2-dev
  libsecret-1-dev libglib2.0-dev gnome-keyring dbus dbus-x11
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  chromium fonts-noto-cjk curl bc python3
  clang-format-19 clang-tidy-19 clang-tools-19 clang-19 libclang-rt-19-dev
  nodejs npm
)

missing=()
for p in "${packages[@]}"; do
  # nodejs/npm may come from outside Debian; accept any working binary.
  case "$p" in
    nodejs) command -v node >/dev/null 2>&1 && continue ;;
    npm) command -v npm >/dev/null 2>&1 && continue ;;
  esac
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update
  $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi

if [ -f package.json ]; then
  npm ci --ignore-scripts --no-audit --no-fund
fi
