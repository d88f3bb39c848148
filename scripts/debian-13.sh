#!/usr/bin/env bash
# The native build and its whole suite on Debian 13 (trixie): in a root made with debootstrap
# from the Debian archive that this machine's apt already uses, kept in build/debian-13/root
# between runs and given the base packages of scripts/base-packages and the further packages
# named as arguments, the native preset is configured in build/debian-13/native, built with
# warnings as errors and tested, and the sources are checked with that release's clang-format of
# the pinned LLVM. Needs root (debootstrap, chroot and mounts). The test results are in
# build/debian-13/native/junit.xml, for the test command's check of skipped tests.
# Usage: scripts/debian-13.sh [PACKAGE...]   (the test command names clang-format-LLVM)
set -euo pipefail
cd "$(dirname "$0")/.."
source=$PWD
root=$source/build/debian-13/root
source scripts/project.sh
llvm=$(llvm_version)
mapfile -t packages <scripts/base-packages
packages+=("$@")
jobs=$(nproc)

# The Debian archive of this machine's apt sources, whatever its host.
archive() {
  {
    grep -h '^URIs:' /etc/apt/sources.list.d/*.sources 2>/dev/null | awk '{ print $2 }' || true
    grep -h '^deb ' /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
      awk '{ print $2 }' || true
  } | grep -E '/debian/?$' | head -1 || true
}

# The root, made once and given the packages the build and its tests need.
prepare_root() {
  local wanted="${packages[*]}"
  if [ -f "$root/.cputopo-packages" ] && [ "$(cat "$root/.cputopo-packages")" = "$wanted" ]; then
    return 0
  fi
  local mirror
  mirror=$(archive)
  [ -n "$mirror" ] || { echo "FAILED: debian-13: no Debian archive in apt's sources" >&2; return 1; }
  if [ ! -f "$root/etc/debian_version" ]; then
    rm -rf "$root"
    mkdir -p "$root"
    debootstrap --variant=minbase trixie "$root" "$mirror"
  fi
  cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
  chroot "$root" /usr/bin/env DEBIAN_FRONTEND=noninteractive sh -c \
    "apt-get update && apt-get install -y --no-install-recommends ${wanted}"
  echo "$wanted" >"$root/.cputopo-packages"
}

prepare_root
mkdir -p build/debian-13/native
# The files to format, listed here, where git is if anywhere.
sources '*.cpp' '*.h' '*.c' >build/debian-13/format-files
fixtures=""
[ -d ../shared/fixtures ] && fixtures=$(cd ../shared && pwd)

# In a mount namespace of its own: the root as a mount of its own (the tests make their mounts
# private from /), the machine's /proc, /sys and /dev, the source tree at /src and the shared
# fixtures at /shared, read-only.
unshare --mount --propagation private bash -euc '
  root=$1 source=$2 fixtures=$3 jobs=$4 llvm=$5
  mount --bind "$root" "$root"
  mount -t proc proc "$root/proc"
  mount --rbind /sys "$root/sys"
  mount --rbind /dev "$root/dev"
  mkdir -p "$root/src" "$root/shared"
  mount --bind "$source" "$root/src"
  if [ -n "$fixtures" ]; then
    mount --bind "$fixtures" "$root/shared"
    mount -o remount,bind,ro "$root/shared"
  fi
  exec chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root CI="${CI:-}" \
    bash -euc "
      cd /src
      echo \"Debian \$(cat /etc/debian_version): \$(g++ --version | head -1), \$(cmake --version | head -1)\"
      cmake --preset native -B build/debian-13/native -DCPUTOPO_FIXTURES_DIR=/shared/fixtures
      cmake --build build/debian-13/native --parallel $jobs
      ctest --test-dir build/debian-13/native --parallel $jobs --timeout 120 \
            --output-on-failure --output-junit junit.xml
      xargs -a build/debian-13/format-files clang-format-$llvm --dry-run -Werror
      echo \"clang-format-$llvm: \$(wc -l <build/debian-13/format-files) files as formatted\"
    "
' debian-13 "$root" "$source" "$fixtures" "$jobs" "$llvm"
