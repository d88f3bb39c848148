#!/usr/bin/env bash
# Builds the programs twice, in two folders and at two different times, without
# SOURCE_DATE_EPOCH, and compares every artifact byte for byte: the Linux program, the arm64,
# s390x and i386 programs and the Windows program, and every package cpack makes of the native,
# arm64 and Windows builds, with the programs inside (s390x and i386 have no packages). A build
# whose compiler is missing is skipped, saying so, which fails under CI=true: a comparison of
# fewer programs never passes in silence. A difference names the file and shows where
# (diffoscope where it is installed, else cmp), and fails.
# Usage: scripts/reproducible.sh [PRESET...]   (by default every preset above)
#        scripts/reproducible.sh --choose [PRESET...]   the presets it would build, and the skips
#        scripts/reproducible.sh --compare FOLDER FOLDER
set -euo pipefail

# Fails, naming each file that differs, when the two folders' artifacts are not the same.
compare() {
  local one=$1 two=$2 file status=0
  local list_one list_two
  list_one=$(cd "$one" && find . -type f | LC_ALL=C sort)
  list_two=$(cd "$two" && find . -type f | LC_ALL=C sort)
  if [ "$list_one" != "$list_two" ]; then
    echo "FAILED: the two builds made different files:"
    diff <(echo "$list_one") <(echo "$list_two") || true
    return 1
  fi
  [ -n "$list_one" ] || { echo "FAILED: no artifacts to compare in $one"; return 1; }
  while IFS= read -r file; do
    if cmp -s "$one/$file" "$two/$file"; then
      echo "identical: $file"
      continue
    fi
    echo "FAILED: $file differs between the two builds"
    if command -v diffoscope >/dev/null; then
      diffoscope --no-progress "$one/$file" "$two/$file" | head -60 || true
    else
      cmp -l "$one/$file" "$two/$file" | head -20 || true
    fi
    status=1
  done <<<"$list_one"
  return $status
}

if [ "${1:-}" = --compare ]; then
  compare "$2" "$3"
  exit
fi
cd "$(dirname "$0")/.."
unset SOURCE_DATE_EPOCH

source scripts/skips.sh

# Each preset and the compiler it is built with.
declare -A compilers=(
  [native]=c++ [linux-arm64]=aarch64-linux-gnu-g++ [linux-s390x]=s390x-linux-gnu-g++
  [linux-i386]=i686-linux-gnu-g++ [windows]=x86_64-w64-mingw32-g++-posix
)
all_presets=(native linux-arm64 linux-s390x linux-i386 windows)
# the builds that make packages; the others give their programs alone
declare -A packaged=([native]=1 [linux-arm64]=1 [windows]=1)

# The presets asked for whose compilers are here, one a line; a missing compiler goes through
# the skip policy, and its failure under CI is this function's.
choose_presets() {
  local preset status=0
  for preset in "$@"; do
    if command -v "${compilers[$preset]}" >/dev/null; then
      echo "$preset"
    else
      skip reproducible "the $preset programs" "needs ${compilers[$preset]}" >&2 || status=1
    fi
  done
  return $status
}

requested=("$@")
[ "${1:-}" != --choose ] || requested=("${@:2}")
[ ${#requested[@]} -gt 0 ] || requested=("${all_presets[@]}")
for preset in "${requested[@]}"; do
  [ -n "${compilers[$preset]:-}" ] ||
    { echo "no preset $preset here: ${all_presets[*]}" >&2; exit 2; }
done
chosen=0
presets=$(choose_presets "${requested[@]}") || chosen=$?
if [ "${1:-}" = --choose ]; then
  echo "$presets"
  exit $chosen
fi
mapfile -t presets <<<"$presets"
[ -n "${presets[0]}" ] || { echo "FAILED: no compiler of any preset is here" >&2; exit 1; }
work=$PWD/build/reproducible
rm -rf "$work"
for round in one two; do
  for preset in "${presets[@]}"; do
    build=$work/$round/$preset
    artifacts=$work/$round-artifacts/$preset
    cmake --preset "$preset" -B "$build" -DCPUTOPO_TESTS=OFF >/dev/null
    cmake --build "$build" --parallel "$(nproc)" >/dev/null
    mkdir -p "$artifacts"
    cp "$build"/cputopo* "$artifacts"/
    [ -n "${packaged[$preset]:-}" ] || continue
    (cd "$build" && cpack -B "$artifacts/packages" >/dev/null)
    rm -rf "$artifacts/packages/_CPack_Packages"
    # the programs inside the packages, unpacked, so that a difference there is named too
    for package in "$artifacts"/packages/*.{deb,tar.gz,zip}; do
      [ -f "$package" ] || continue
      inside=$artifacts/inside/$(basename "$package")
      mkdir -p "$inside"
      case $package in
        *.deb) dpkg-deb -x "$package" "$inside" ;;
        *.tar.gz) tar -xzf "$package" -C "$inside" ;;
        *.zip) (cd "$inside" && cmake -E tar xf "$package") ;;
      esac
    done
  done
  sleep 2  # the second build at another time
done
compare "$work/one-artifacts" "$work/two-artifacts"
echo "the two builds of ${presets[*]} are identical, byte for byte"
exit $chosen
