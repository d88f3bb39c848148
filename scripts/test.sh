#!/usr/bin/env bash
# Builds cputopo and runs every test: natively, the format and static-analysis checks, again
# with AddressSanitizer and UndefinedBehaviorSanitizer, the fuzz targets for a few seconds each,
# the Linux arm64 build under qemu-user, and the Windows build under Wine. Each stage is a CMake workflow preset. Tests that need root,
# the shared fixtures or a tool say so when they skip; run as root, what a stage needs is
# installed with apt-get, and a stage that still lacks it says so and is skipped.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$jobs}
export CTEST_PARALLEL_LEVEL=${CTEST_PARALLEL_LEVEL:-$jobs}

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

skipped() { echo "SKIPPED: $*"; }

# The sources as clang-format writes them, and no finding of clang-tidy or cppcheck in the
# program's code (the tests and fuzz targets are held to the format only).
checks() {
  local sources
  mapfile -t sources < <(git ls-files '*.cpp' '*.h')
  clang-format-14 --dry-run -Werror "${sources[@]}"
  echo "clang-format: ${#sources[@]} files as formatted"
  local program
  mapfile -t program < <(git ls-files 'driver/*.cpp' 'topology/*.cpp' 'report/*.cpp' \
                                      'platform/linux/*.cpp')
  local findings status=0
  findings=$(printf '%s\n' "${program[@]}" |
             xargs -P "$jobs" -n 4 clang-tidy-14 -p build/native --quiet 2>&1) || status=$?
  grep -v -E '^[0-9]+ warnings? (generated|treated as errors)\.$' <<<"$findings" || true
  [ "$status" = 0 ] || { echo "clang-tidy: the findings above"; return 1; }
  echo "clang-tidy: no finding in ${#program[@]} files"
  cppcheck --quiet --enable=warning,performance,portability --std=c++20 --error-exitcode=1 \
    --inline-suppr -I . driver topology report platform/linux
  echo "cppcheck: no finding"
}

have_or_install "strace valgrind lintian" strace valgrind lintian ||
  echo "(strace, valgrind or lintian missing: their tests skip, saying so)"
cmake --workflow --preset native

if have_or_install "clang-format-14 clang-tidy-14 cppcheck" clang-format-14 clang-tidy-14 cppcheck; then
  checks
else
  skipped "the format and static-analysis checks (need clang-format-14, clang-tidy-14, cppcheck)"
fi

cmake --workflow --preset sanitize

if have_or_install "clang++-14" clang-14 libclang-rt-14-dev; then
  cmake --workflow --preset fuzz
else
  skipped "the fuzz targets (need clang-14 and libclang-rt-14-dev)"
fi

if have_or_install "aarch64-linux-gnu-g++ qemu-aarch64-static" g++-aarch64-linux-gnu qemu-user-static; then
  cmake --workflow --preset linux-arm64
else
  skipped "the Linux arm64 build and its tests under emulation (need g++-aarch64-linux-gnu and" \
          "qemu-user-static)"
fi

if have_or_install "x86_64-w64-mingw32-g++-posix /usr/lib/wine/wine64" \
    g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev wine64; then
  export WINEPREFIX="$PWD/build/windows/wineprefix" WINEDEBUG=-all
  stop_wine() { /usr/lib/wine/wineserver -k 2>/dev/null || true; }
  trap stop_wine EXIT
  cmake --workflow --preset windows
else
  skipped "the Windows build and its tests under Wine (need g++-mingw-w64-x86-64-posix," \
          "mingw-w64-x86-64-dev and wine64)"
fi
