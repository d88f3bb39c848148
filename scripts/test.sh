#!/usr/bin/env bash
# Builds cputopo for Linux and for Windows and runs every test: natively, and the Windows build
# under Wine. Tests that need root, the shared fixtures or Wine say so when they skip.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset native
cmake --build --preset native --parallel
ctest --preset native --parallel "$(nproc)"

# The Windows build needs Debian's MinGW-w64 and Wine; as root they are installed when missing.
windows_tools=(x86_64-w64-mingw32-g++-posix /usr/lib/wine/wine64)
have_windows_tools() {
  for tool in "${windows_tools[@]}"; do
    command -v "$tool" >/dev/null || return 1
  done
}
if ! have_windows_tools && [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev wine64
fi
if ! have_windows_tools; then
  echo "SKIPPED: the Windows build and its tests under Wine (needs g++-mingw-w64-x86-64-posix," \
       "mingw-w64-x86-64-dev and wine64; run as root to have them installed)"
  exit 0
fi

export WINEPREFIX="$PWD/build/windows/wineprefix" WINEDEBUG=-all
stop_wine() { /usr/lib/wine/wineserver -k 2>/dev/null || true; }
trap stop_wine EXIT
cmake --preset windows
cmake --build --preset windows --parallel
ctest --preset windows --parallel "$(nproc)"
