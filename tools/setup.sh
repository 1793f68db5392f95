#!/usr/bin/env bash
# Installs what the build, the tests and the demo need from Debian's archive.
# Already-installed packages are skipped; run as root (or through sudo).
set -euo pipefail

packages=(
  cmake make g++ pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libcli11-dev libpng-dev ffmpeg
  libfftw3-dev
  # corvellanite tune, and its tests in a real browser
  libcpp-httplib-dev nlohmann-json3-dev chromium fonts-ipafont-gothic
)
# Node.js with npm drives the browser tests; one already installed (from
# Debian or elsewhere) will do, else Debian's.
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  packages+=(nodejs npm)
fi
packages+=("$@")

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
