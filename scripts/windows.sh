#!/usr/bin/env bash
# The Windows program and the core's tests under Wine: the windows workflow preset, in a Wine
# prefix of the build's own.
# Usage: scripts/windows.sh
set -euo pipefail
cd "$(dirname "$0")/.."
# the prefix the preset's emulator, scripts/wine.sh, runs Wine in
export WINEPREFIX="$PWD/build/windows/wineprefix"
trap 'env -u TMPDIR /usr/lib/wine/wineserver -k 2>/dev/null || true' EXIT
# The prefix made ready before the tests run side by side, so that none of them spends its time
# waiting for the one that makes it.
scripts/wine.sh "$WINEPREFIX"
scripts/workflow.sh windows
