#!/usr/bin/env bash
# Installs what the build, the tests and the demo need from Debian's archive
# (clang, its sanitizer and libFuzzer runtimes, llvm's symbolizer and valgrind
# for the hardening runs).
# Already-installed packages are skipped; run as root (or through sudo).
set -euo pipefail

packages=(
  cmake make g++ pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libcli11-dev libpng-dev ffmpeg
  # capture files: Debian's FFmpeg libraries
  libavformat-dev libavcodec-dev libavutil-dev libswscale-dev
  libfftw3-dev
  # The Windows builds, the 32-bit Linux build, and what runs them here.
  g++-mingw-w64-i686-win32 g++-mingw-w64-x86-64-win32 g++-multilib
  wine64 qemu-user
  clang libclang-rt-14-dev llvm valgrind
  # corvellanite tune, and its tests in a real browser
  libcpp-httplib-dev nlohmann-json3-dev chromium fonts-ipafont-gothic
  # tools/package.sh and its checks
  zip unzip help2man dpkg-dev lintian
)
# Node.js with npm drives the browser tests; one already installed (from
# Debian or elsewhere) will do, else Debian's.
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  packages+=(nodejs npm)
fi
# --benchmarks: also what tools/run_benchmarks.sh needs:
# JSON queries, timing and plotting (any gnuplot already installed will do).
if [ "${1:-}" = "--benchmarks" ]; then
  shift
  packages+=(jq time)
  command -v gnuplot >/dev/null || packages+=(gnuplot-nox)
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
  # Some sandboxes keep apt's unprivileged download user from running gpgv, so
  # that every index fails to verify; then the update runs as root instead.
  $SUDO apt-get update -qq --error-on=any ||
    $SUDO apt-get update -qq -o APT::Sandbox::User=root
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
