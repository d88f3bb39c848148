#!/usr/bin/env bash
# Builds the programs and their packages twice, in two folders and at two different times,
# without SOURCE_DATE_EPOCH, and compares every artifact byte for byte: the Linux program, the
# arm64 program and the Windows program where their toolchains are here, and every package cpack
# makes of them, with the programs inside. A difference names the file and shows where
# (diffoscope where it is installed, else cmp), and fails.
# Usage: scripts/reproducible.sh [PRESET...]   (native, linux-arm64, windows; by default those
#        whose compilers are here)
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

presets=("$@")
if [ ${#presets[@]} = 0 ]; then
  presets=(native)
  command -v aarch64-linux-gnu-g++ >/dev/null && presets+=(linux-arm64)
  command -v x86_64-w64-mingw32-g++-posix >/dev/null && presets+=(windows)
fi
work=$PWD/build/reproducible
rm -rf "$work"
for round in one two; do
  for preset in "${presets[@]}"; do
    build=$work/$round/$preset
    artifacts=$work/$round-artifacts/$preset
    cmake --preset "$preset" -B "$build" -DCPUTOPO_TESTS=OFF >/dev/null
    cmake --build "$build" --parallel >/dev/null
    mkdir -p "$artifacts"
    cp "$build"/cputopo* "$artifacts"/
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
echo "the two builds are identical, byte for byte"
