#!/usr/bin/env bash
# Builds cputopo and runs every test. Tests that need root or the shared fixtures say so when
# they skip.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset native
cmake --build --preset native --parallel
ctest --preset native --parallel "$(nproc)"
