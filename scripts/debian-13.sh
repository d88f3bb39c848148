#!/usr/bin/env bash
# Stages of the test command on Debian 13 (trixie), through the same runner and presets: those
# whose tools differ between the two releases, named by the stage's command in scripts/stages.
# The root is made with debootstrap from the Debian archive that this machine's apt already
# uses, kept in build/debian-13/root between runs and given the base packages of
# scripts/base-packages; scripts/test.sh, run there as root, installs what each stage needs. The
# source tree is the root's /src, and build/debian-13/build its build folder, so that the two
# releases' builds stay apart. Needs root (debootstrap, chroot and mounts) and a mount namespace
# of its own: where there is none, the stage is skipped, saying what to do.
# Usage: scripts/debian-13.sh STAGE...
#        scripts/debian-13.sh --run LINE   one shell line in /src of the root, with this machine's
#                                          build/ as it is (the documents' commands)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/skips.sh
source=$PWD
root=$source/build/debian-13/root
builds=$source/build/debian-13/build
mapfile -t packages <scripts/base-packages
packages+=(ca-certificates)  # for the certificate authorities below, before any stage runs

# The Debian archive of this machine's apt sources, whatever its host.
archive() {
  {
    grep -h '^URIs:' /etc/apt/sources.list.d/*.sources 2>/dev/null | awk '{ print $2 }' || true
    grep -h '^deb ' /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
      awk '{ print $2 }' || true
  } | grep -E '/debian/?$' | head -1 || true
}

# The reasons are the tests' own, for the same need: a mount namespace whose mounts stay in it.
check_namespace() {
  local refused why
  refused=$(LC_ALL=C unshare --mount --propagation private true 2>&1) && return 0
  # the namespace was made, but / cannot be made private in it: it is no mount point
  if [[ $refused == *propagation*"Invalid argument"* ]]; then
    why="cannot keep mounts to this namespace: Invalid argument (/ is not a mount point, as in a"
    why+=" plain chroot: bind-mount the root onto itself before entering it,"
    stage_skip "$why mount --bind ROOT ROOT)"
  fi
  why="no mount namespace: ${refused##*: } (root needs CAP_SYS_ADMIN, which a container may"
  stage_skip "$why withhold)"
}

check_namespace
if [ ! -f "$root/etc/debian_version" ]; then
  mirror=$(archive)
  [ -n "$mirror" ] || { echo "FAILED: debian-13: no Debian archive in apt's sources" >&2; exit 1; }
  rm -rf "$root"
  mkdir -p "$root"
  debootstrap --variant=minbase trixie "$root" "$mirror"
fi
# The root reaches the network as this machine does: its name servers, and the certificate
# authorities it was given beyond Debian's (a proxy's, say), which the checks' npm needs.
cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
mkdir -p "$root/usr/local/share/ca-certificates"
cp /usr/local/share/ca-certificates/*.crt "$root/usr/local/share/ca-certificates/" 2>/dev/null ||
  true
mkdir -p "$builds" "$root/src"

# In a mount namespace of its own: the root as a mount of its own (the tests make their mounts
# private from /), the machine's /proc, /sys and /dev (with /dev/pts, for apt's log), the source
# tree at /src and the root's own build folder over its build/. The base packages are installed
# there when the list changed, without the packages they only recommend.
# shellcheck disable=SC2016 # the namespace's own shell expands them, with its arguments
unshare --mount --propagation private bash -euc '
  root=$1 source=$2 builds=$3 packages=$4
  shift 4
  mount --bind "$root" "$root"
  mount -t proc proc "$root/proc"
  mount --rbind /sys "$root/sys"
  mount --rbind /dev "$root/dev"
  mount --bind "$source" "$root/src"
  [ "${1:-}" = --run ] || mount --bind "$builds" "$root/src/build"
  exec chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
    CI="${CI:-}" DEBIAN_FRONTEND=noninteractive bash -euc "
      if [ \"\$(cat /.cputopo-packages 2>/dev/null)\" != \"$packages\" ]; then
        apt-get update && apt-get install -y --no-install-recommends $packages
        echo \"$packages\" >/.cputopo-packages
      fi
      ! command -v update-ca-certificates >/dev/null || update-ca-certificates >/dev/null
      cd /src
      [ \"\$1\" != --run ] || exec bash -euc \"\$2\"
      echo \"Debian \$(cat /etc/debian_version): \$(g++ --version | head -1),\" \
        \"\$(cmake --version | head -1)\"
      exec scripts/test.sh \"\$@\"
    " debian-13 "$@"
' debian-13 "$root" "$source" "$builds" "${packages[*]}" "$@"
