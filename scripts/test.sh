#!/usr/bin/env bash
# Builds cputopo and runs every test: natively, again with AddressSanitizer and
# UndefinedBehaviorSanitizer, the fuzz targets for a few seconds each, and the Windows build
# under Wine. Tests that need root, the shared fixtures or a tool say so when they skip; run as
# root, the missing tools are installed with apt-get.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

# Installs Debian packages when a tool is missing and this runs as root; false when the tools
# are still missing afterwards.
have_or_install() {
  local tools=$1
  shift
  local tool missing=0
  for tool in $tools; do
    command -v "$tool" >/dev/null || missing=1
  done
  if [ "$missing" = 1 ] && [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null; then
    export DEBIAN_FRONTEND=noninteractive
    [ -n "${apt_updated:-}" ] || { apt-get update && apt_updated=1; }
    apt-get install -y "$@" || true
  fi
  for tool in $tools; do
    command -v "$tool" >/dev/null || return 1
  done
}

run_preset() {
  cmake --preset "$1"
  cmake --build --preset "$1" --parallel
  ctest --preset "$1" --parallel "$jobs"
}

have_or_install "strace valgrind" strace valgrind || echo "(strace or valgrind missing: their tests skip)"
run_preset native
run_preset sanitize

if have_or_install "clang++-14" clang-14 libclang-rt-14-dev; then
  run_preset fuzz
else
  echo "SKIPPED: the fuzz targets (need clang-14 and libclang-rt-14-dev)"
fi

if have_or_install "x86_64-w64-mingw32-g++-posix /usr/lib/wine/wine64" \
    g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev wine64; then
  export WINEPREFIX="$PWD/build/windows/wineprefix" WINEDEBUG=-all
  stop_wine() { /usr/lib/wine/wineserver -k 2>/dev/null || true; }
  trap stop_wine EXIT
  run_preset windows
else
  echo "SKIPPED: the Windows build and its tests under Wine (need g++-mingw-w64-x86-64-posix," \
       "mingw-w64-x86-64-dev and wine64)"
fi
