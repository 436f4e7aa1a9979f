#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks for building and testing, then the npm packages.
set -euo pipefail
cd "$(dirname "$0")/.."
PKGS=(
  build-essential cmake pkg-config
  libgtk-3-dev libwebkit2gtk-4.1-dev libboost-dev nlohmann-json3-dev
  libcurl4-openssl-dev librtmidi-dev libturbojpeg0-dev libssl-dev libbrotli-dev libsecret-1-dev libicu-dev
  libgtest-dev libgmock-dev xvfb xauth webkit2gtk-driver x11-utils xdotool chromium firefox-esr poppler-utils
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-libav gstreamer1.0-tools
  libreoffice-impress
  # Calc and its Python bridge remake the spreadsheet fixtures and the import benchmark's workbook
  libreoffice-calc python3-uno
  # the fonts a desktop usually has: the browser suites run with them and with them hidden
  fonts-liberation2 fonts-urw-base35 fonts-dejavu fonts-noto-core
  procps nodejs npm
)
missing=()
for p in "${PKGS[@]}"; do
  if ! dpkg -s "$p" >/dev/null 2>&1; then missing+=("$p"); fi
done
# node/npm may come from elsewhere on the machine; only ask Debian for them when absent
if command -v node >/dev/null 2>&1; then
  missing=("${missing[@]/nodejs}"); missing=("${missing[@]/npm}")
fi
clean=(); for p in "${missing[@]}"; do [ -n "$p" ] && clean+=("$p"); done
if [ ${#clean[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get -o DPkg::Lock::Timeout=900 update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get -o DPkg::Lock::Timeout=900 install -y -q --no-install-recommends "${clean[@]}"
fi
if [ -f package-lock.json ]; then
  if [ ! -d node_modules ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
    npm ci --no-audit --no-fund
  fi
fi
