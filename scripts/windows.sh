#!/usr/bin/env bash
# The Windows program and the core's tests under Wine: the windows workflow preset, in a Wine
# prefix of the build's own.
# Usage: scripts/windows.sh
set -euo pipefail
cd "$(dirname "$0")/.."
# the preset's emulator runs Wine in this prefix, and never with TMPDIR, which Wine 10 aborts on
export WINEPREFIX="$PWD/build/windows/wineprefix" WINEDEBUG=-all
trap '/usr/lib/wine/wineserver -k 2>/dev/null || true' EXIT
# The prefix made before the tests run side by side, so that none of them fails for racing
# the others to make it.
mkdir -p build/windows
env -u TMPDIR /usr/lib/wine/wine64 wineboot --init >/dev/null 2>&1 || true
env -u TMPDIR /usr/lib/wine/wineserver -w
scripts/workflow.sh windows
