#!/usr/bin/env bash
# The twice-built comparison never compares fewer programs in silence: a preset whose compiler is
# missing is named as skipped, and under CI=true that fails the comparison, however many other
# presets it still builds.
# Usage: reproducible_choice_test.sh SOURCE_DIR
set -u
# shellcheck source=tests/shell_test.sh
source "$(dirname "${BASH_SOURCE[0]}")/shell_test.sh"

# A PATH with the commands the choice needs and, of the compilers, only those named.
tools=$work/bin
mkdir -p "$tools"
ln -s "$(command -v dirname)" "$tools/dirname"
for compiler in c++ aarch64-linux-gnu-g++ i686-linux-gnu-g++ x86_64-w64-mingw32-g++-posix; do
  printf '#!/bin/sh\n' >"$tools/$compiler"
  chmod +x "$tools/$compiler"
done
bash=$(command -v bash)

# Each case: CI, the presets asked for, the exit code, the presets chosen, what it says besides.
check() {
  local ci=$1 asked=$2 code=$3 chosen=$4 pattern=$5 output said status=0
  # shellcheck disable=SC2086 # the presets' words
  output=$(CI=$ci PATH=$tools "$bash" "$source_dir/scripts/reproducible.sh" --choose $asked \
             2>"$work/said") || status=$?
  said=$(cat "$work/said")
  [ "$status" = "$code" ] || fail "CI=$ci $asked: exit code $status, not $code: $output $said"
  [ "$(tr '\n' ' ' <<<"$output")" = "$chosen" ] ||
    fail "CI=$ci $asked: chose '$output', not '$chosen'"
  grep -qE -- "$pattern" <<<"$said" || fail "CI=$ci $asked: no '$pattern' in: $said"
}
source_dir=$1

check "" "" 0 "native linux-arm64 linux-i386 windows " \
  "^SKIPPED: reproducible: the linux-s390x programs: needs s390x-linux-gnu-g\+\+$"
check true "" 1 "native linux-arm64 linux-i386 windows " \
  "^FAILED: reproducible: the linux-s390x programs was skipped, and under CI nothing may be"
check true "native linux-i386" 0 "native linux-i386 " "^$"
check "" "native linux-sparc" 2 " " "^no preset linux-sparc here"
[ "$failures" = 0 ] && echo "a missing compiler is a skip, and a failure under CI"
exit $((failures != 0))
