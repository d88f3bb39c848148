#!/usr/bin/env bash
# The source release as a distribution and a user take it: made twice, the same bytes; unpacked
# in a folder of its own, away from git, the README's build command builds and runs the program
# and the native suite passes once, as a user's run without CI, the real machines' trees built
# from the release's own tests/machines; and built as a distribution builds it, with its own
# build type and flags and shared libraries, it passes the same tests.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/skips.sh
jobs=$(nproc)
git rev-parse --is-inside-work-tree >/dev/null 2>&1 ||
  stage_skip "a source release is made from a git checkout, and this is none"
tarball=$(scripts/dist.sh)
first=$(sha256sum <"$tarball")
sleep 1
[ "$(sha256sum <"$(scripts/dist.sh)")" = "$first" ] ||
  { echo "FAILED: two source releases of one commit differ" >&2; exit 1; }
(cd build/dist && sha256sum --quiet -c "$(basename "$tarball").sha256")
echo "the source release is the same twice: $(basename "$tarball")"

work=$PWD/build/source-release
rm -rf "$work"
mkdir -p "$work"
tar -xzf "$tarball" -C "$work"
tree=$work/$(basename "$tarball" .tar.gz)
# Away from git: no repository above the release is found.
export GIT_CEILING_DIRECTORIES=$work
(
  cd "$tree"
  unset CI
  # the build command as the release's own README gives it
  build_command=$(grep -m1 -x 'cmake --preset native && cmake --build --preset program .*' \
                    README.md) ||
    { echo "FAILED: the release's README gives no build command" >&2; exit 1; }
  echo "$build_command"
  bash -c "$build_command" | tail -7
  cmake --build build/native --parallel "$jobs"
  ctest --test-dir build/native --parallel "$jobs" --output-on-failure
)
echo "the source release builds, runs and passes its tests"

# As a distribution builds it: its build type and flags, shared libraries, no presets.
flags() { dpkg-buildflags --get "$1" 2>/dev/null || true; }
build=$work/distribution
CXXFLAGS="$(flags CXXFLAGS) $(flags CPPFLAGS)" LDFLAGS=$(flags LDFLAGS) \
  cmake -S "$tree" -B "$build" -DCMAKE_BUILD_TYPE=None -DCPUTOPO_STATIC=OFF \
        -DCMAKE_EXPORT_COMPILE_COMMANDS=ON
cmake --build "$build" --parallel "$jobs"
# Their flags win: their optimisation alone, and a hardening flag they give not given again.
command=$(grep -m1 '"command": .*platform/linux/caches.cpp' "$build/compile_commands.json")
for flag in -O2 -D_FORTIFY_SOURCE= -fstack-protector-strong; do
  count=$(grep -o -- "$flag" <<<"$command" | wc -l)
  [ "$count" = 1 ] || {
    echo "FAILED: $flag given $count times where the distribution gives it once: $command" >&2
    exit 1
  }
done
grep -q -- "-O3" <<<"$command" && { echo "FAILED: -O3 over the distribution's -O2" >&2; exit 1; }
readelf -d "$build/cputopo" | grep -q "(NEEDED)" ||
  { echo "FAILED: the distribution's build is not dynamically linked" >&2; exit 1; }
ctest --test-dir "$build" --parallel "$jobs" --output-on-failure --output-junit junit.xml
echo "the distribution's dynamically linked build passes its tests"
check_skipped_tests source-release "$build/junit.xml"
