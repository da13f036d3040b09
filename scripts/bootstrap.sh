#!/usr/bin/env bash
# Installs what building, running and testing Brixel needs, and only what is missing.
# Safe to run again: installed packages are skipped, npm keeps its lock file.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

packages=(
  build-essential cmake ninja-build pkg-config git ca-certificates
  qt6-base-dev qt6-base-dev-tools qt6-pdf-dev qt6-httpserver-dev qt6-l10n-tools libqt6svg6 qcoro-qt6-dev libgl-dev
  libzip-dev libpugixml-dev libsqlite3-dev sqlite3 libsodium-dev libssl-dev libpoppler-cpp-dev
  postgresql-15 libpq-dev qt6-websockets-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  fonts-dejavu-core fonts-oxygen fonts-noto-cjk fonts-liberation2 python3-fonttools
  xvfb xauth imagemagick xdotool
  xdg-utils
  zip unzip openssl poppler-utils
  desktop-file-utils appstream
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

# Node.js and npm may come from Debian or from another source; only a missing command is installed.
command -v npm >/dev/null 2>&1 || missing+=(npm)
command -v node >/dev/null 2>&1 || missing+=(nodejs)

if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  echo "bootstrap: installing ${missing[*]}"
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# Font Awesome comes from npm; node_modules is reused when the locked version is already there.
cd "$here"
if [ ! -f node_modules/@fortawesome/fontawesome-free/package.json ]; then
  if [ -f package-lock.json ]; then npm ci --no-audit --no-fund; else npm install --no-audit --no-fund; fi
fi
