#!/usr/bin/env bash
# Installs cputopo into a temporary prefix and builds its packages, as a user would, and checks
# what they hold: the program, its manual page, the licence, a checksum beside each package,
# and a .deb that Debian's checker accepts.
# Usage: install_test.sh linux|windows BUILD_DIR VERSION [EMULATOR...]
set -u
platform=$1
build=$2
version=$3
shift 3
emulator=("$@")  # what runs the installed program, for a build for another processor
# shellcheck source=tests/shell_test.sh
source "$(dirname "${BASH_SOURCE[0]}")/shell_test.sh"
# A part that cannot run here is skipped, saying why; under CI that is a failure.
# shellcheck source=scripts/skips.sh
source "$(dirname "$0")/../scripts/skips.sh"
skip_part() { skip install "$1" "$2" || failures=$((failures + 1)); }

# The checksum file beside a package names it and holds its SHA-256.
check_sum() {
  local package=$1
  if [ ! -f "$package.sha256" ]; then
    fail "no checksum file beside $(basename "$package")"
  elif ! (cd "$(dirname "$package")" && sha256sum --quiet -c "$(basename "$package").sha256"); then
    fail "the checksum of $(basename "$package") does not match"
  fi
}

if [ "$platform" = windows ]; then
  cpack -G ZIP --config "$build/CPackConfig.cmake" -B "$work/pkg" >"$work/cpack.log" 2>&1 ||
    fail "cpack -G ZIP: $(tail -5 "$work/cpack.log")"
  zip="$work/pkg/cputopo-$version-windows-x64.zip"
  listing=$(cd "$work" && cmake -E tar tf "$zip" 2>&1)
  echo "$zip:"$'\n'"$listing"
  [ "$(sort <<<"$listing" | tr '\n' ' ')" = "LICENSE README.txt cputopo.exe " ] ||
    fail "the zip should hold cputopo.exe, README.txt and LICENSE only"
  mkdir -p "$work/unzipped" && (cd "$work/unzipped" && cmake -E tar xf "$zip")
  if LC_ALL=C grep -q $'[^\r]$\|^$' "$work/unzipped/README.txt"; then
    fail "README.txt has a line that does not end in CR LF"
  fi
  check_sum "$zip"
  exit $((failures != 0))
fi

cmake --install "$build" --prefix "$work/prefix" >"$work/install.log" 2>&1 ||
  fail "cmake --install: $(tail -5 "$work/install.log")"
program="$work/prefix/bin/cputopo"
manual="$work/prefix/share/man/man1/cputopo.1.gz"
if [ -x "$program" ]; then
  "${emulator[@]}" "$program" >"$work/report" 2>"$work/errors"
  code=$?
  [ "$code" -eq 0 ] || fail "the installed program exits with $code"
  [ -s "$work/errors" ] && fail "the installed program wrote to standard error"
  grep -q $'^Number of logical processors: [1-9][0-9]*\r$' "$work/report" ||
    fail "the installed program's report has no logical processors"
else
  fail "no program at $program"
fi
if [ -f "$manual" ]; then
  gzip -dc "$manual" >"$work/cputopo.1"
  grep -q "^\.TH CPUTOPO 1 .*\"cputopo $version\"" "$work/cputopo.1" ||
    fail "the manual page is not of version $version"
  if command -v groff >/dev/null; then
    warnings=$(groff -man -ww -z "$work/cputopo.1" 2>&1)
    [ -z "$warnings" ] || fail "groff warns about the manual page: $warnings"
  else
    skip_part "rendering the manual page" "groff is not installed"
  fi
else
  fail "no manual page at $manual"
fi
[ -e "$work/prefix/LICENSE" ] && fail "an installation puts LICENSE at the top of its prefix"

cpack --config "$build/CPackConfig.cmake" -B "$work/pkg" >"$work/cpack.log" 2>&1 ||
  fail "cpack: $(tail -5 "$work/cpack.log")"
# The file a pattern names, or nothing where it names none.
existing() { if [ -e "$1" ]; then echo "$1"; fi; }
tarball=$(existing "$work"/pkg/cputopo-"$version"-linux-*.tar.gz)
if [ -n "$tarball" ]; then
  check_sum "$tarball"
  top=$(basename "$tarball" .tar.gz)
  tar tzf "$tarball" >"$work/tarball"
  for path in "$top/LICENSE" "$top/bin/cputopo" "$top/share/man/man1/cputopo.1.gz"; do
    grep -qx "$path" "$work/tarball" || fail "the .tar.gz lacks $path"
  done
else
  fail "cpack made no .tar.gz"
fi
deb=$(existing "$work"/pkg/cputopo_"$version"_*.deb)
if [ -n "$deb" ] && command -v dpkg-deb >/dev/null; then
  check_sum "$deb"
  echo "$(basename "$deb"):"
  dpkg-deb -c "$deb" | tee "$work/contents"
  for path in ./usr/bin/cputopo ./usr/share/man/man1/cputopo.1.gz \
      ./usr/share/doc/cputopo/copyright ./usr/share/doc/cputopo/changelog.gz; do
    grep -q " $path\$" "$work/contents" || fail "the package lacks $path"
  done
  [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "the package's version is not $version"
  [ -n "$(dpkg-deb -f "$deb" Maintainer)" ] || fail "the package has no maintainer"
  [ -n "$(dpkg-deb -f "$deb" Description)" ] || fail "the package has no description"
  if command -v lintian >/dev/null; then
    # lintian leaves a cache of its own in TMPDIR: the work folder, removed at exit
    TMPDIR="$work" lintian -I --fail-on error,warning "$deb" >"$work/lintian" 2>&1 ||
      fail "lintian: $(grep -v 'root privileges' "$work/lintian")"
    grep -E '^[EW]: ' "$work/lintian" && fail "lintian reports errors or warnings"
    # an override that this lintian no longer needs is one to drop
    grep -E 'unused-override' "$work/lintian" && fail "lintian finds an override unused"
  else
    skip_part "lintian on the .deb" "lintian is not installed"
  fi
elif [ -z "$deb" ]; then
  fail "cpack made no .deb"
else
  skip_part "listing the .deb" "dpkg-deb is not installed"
fi
exit $((failures != 0))
