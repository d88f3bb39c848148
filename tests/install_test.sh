#!/usr/bin/env bash
# Installs cputopo into a temporary prefix and builds its packages, as a user would, and checks
# what they hold. Usage: install_test.sh linux|windows BUILD_DIR VERSION
set -u
platform=$1
build=$2
version=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

if [ "$platform" = windows ]; then
  cpack -G ZIP --config "$build/CPackConfig.cmake" -B "$work/pkg" >"$work/cpack.log" 2>&1 ||
    fail "cpack -G ZIP: $(tail -5 "$work/cpack.log")"
  zip="$work/pkg/cputopo-$version-windows-x64.zip"
  listing=$(cd "$work" && cmake -E tar tf "$zip" 2>&1)
  echo "$zip:"$'\n'"$listing"
  [ "$(sort <<<"$listing" | tr '\n' ' ')" = "README.txt cputopo.exe " ] ||
    fail "the zip should hold cputopo.exe and README.txt only"
  exit $((failures != 0))
fi

cmake --install "$build" --prefix "$work/prefix" >"$work/install.log" 2>&1 ||
  fail "cmake --install: $(tail -5 "$work/install.log")"
program="$work/prefix/bin/cputopo"
manual="$work/prefix/share/man/man1/cputopo.1"
if [ -x "$program" ]; then
  "$program" >"$work/report" 2>"$work/errors"
  code=$?
  [ "$code" -eq 0 ] || fail "the installed program exits with $code"
  [ -s "$work/errors" ] && fail "the installed program wrote to standard error"
  grep -q $'^Number of logical processors: [1-9][0-9]*\r$' "$work/report" ||
    fail "the installed program's report has no logical processors"
else
  fail "no program at $program"
fi
if [ -f "$manual" ]; then
  grep -q "^\.TH CPUTOPO 1 .*\"cputopo $version\"" "$manual" || fail "the manual page is not of version $version"
  if command -v groff >/dev/null; then
    warnings=$(groff -man -ww -z "$manual" 2>&1)
    [ -z "$warnings" ] || fail "groff warns about the manual page: $warnings"
  else
    echo "SKIPPED: rendering the manual page (groff is not installed)"
  fi
else
  fail "no manual page at $manual"
fi

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/pkg" >"$work/cpack.log" 2>&1 ||
  fail "cpack -G DEB: $(tail -5 "$work/cpack.log")"
deb=$(ls "$work"/pkg/cputopo_"$version"_*.deb 2>/dev/null | head -1)
if [ -n "$deb" ] && command -v dpkg-deb >/dev/null; then
  echo "$(basename "$deb"):"
  dpkg-deb -c "$deb" | tee "$work/contents"
  for path in ./usr/bin/cputopo ./usr/share/man/man1/cputopo.1; do
    grep -q " $path\$" "$work/contents" || fail "the package lacks $path"
  done
  [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "the package's version is not $version"
  [ -n "$(dpkg-deb -f "$deb" Maintainer)" ] || fail "the package has no maintainer"
  [ -n "$(dpkg-deb -f "$deb" Description)" ] || fail "the package has no description"
elif [ -z "$deb" ]; then
  fail "cpack made no .deb"
else
  echo "SKIPPED: listing the .deb (dpkg-deb is not installed)"
fi
exit $((failures != 0))
