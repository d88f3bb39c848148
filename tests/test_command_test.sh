#!/usr/bin/env bash
# The test command's runner, on a table of its own: every stage runs though one fails, what a
# stage needs first runs before it, a stage without its tools or that says it cannot run is
# skipped with the reason (and fails under CI=true), a stage named on the command line keeps its
# build folders, and the run ends with each stage's outcome, a failed one's first reason, and the
# one closing line, its exit code 0 exactly when no stage failed. Then, as root with a stand-in
# apt-get, a stage's package is asked for exactly when its tool or file is missing, and apt's
# refusal is the stage's reason. The variables that steer the runner are cleared first, so that
# the run this test is part of changes none of its verdicts.
# Usage: test_command_test.sh SOURCE_DIR
set -u
unset CI CPUTOPO_KEEP_BUILDS CPUTOPO_STAGE_SKIP CPUTOPO_STAGE_NOTE skips_table
# shellcheck source=tests/shell_test.sh
source "$(dirname "${BASH_SOURCE[0]}")/shell_test.sh"

mkdir -p "$work/scripts"
cp "$1"/scripts/{test.sh,skips.sh,project.sh} "$work/scripts/"
: >"$work/scripts/unavoidable-skips"
echo '{ "CPUTOPO_LLVM_VERSION": "19" }' >"$work/CMakePresets.json"
printf '%s\n' 'source scripts/skips.sh' 'stage_skip "no widget here"' >"$work/scripts/skipper.sh"
cat >"$work/scripts/stages" <<'TABLE'
# stage | needs | root | tools   | builds | command | does
first   | -     | no   | sh:dash | build/first | mkdir -p build/first | makes | a folder
broken  | -     | no   | sh:dash | -     | false                   | fails
lacking | -     | no   | no-such-tool-here:no-such-package | - | true | lacks its tool
skipper | -     | no   | sh:dash | -     | bash scripts/skipper.sh | cannot run here
after   | first | no   | sh:dash | -     | test -d build/first     | needs first
TABLE

# As root, to the runner, with a stand-in apt-get that logs what it is asked and installs a
# package as a file (in every case, so that no case can ask the machine's own apt).
mkdir -p "$work/bin" "$work/elsewhere" "$work/lib"
# shellcheck disable=SC2016 # the stand-in's own words, which it expands
printf '%s\n' '#!/bin/sh' '[ "$1" = -u ] && echo 0 || exec /usr/bin/id "$@"' >"$work/bin/id"
cat >"$work/bin/apt-get" <<STAND_IN
#!/bin/sh
echo "\$*" >>"$work/apt.log"
for package; do :; done
case \$1 in -o) shift 2 ;; esac
[ "\$1" = install ] || exit 0
case \$package in
  held-package)
    echo "The following packages have unmet dependencies:"
    echo " held-package : Conflicts: npm"
    echo "E: Unable to correct problems, you have held broken packages."
    exit 100 ;;
  *) mkdir -p "$work/lib/x86_64" && : >"$work/lib/x86_64/lib\$package.a" ;;
esac
STAND_IN
for tool in node npm widget-cc; do
  printf '%s\n' '#!/bin/sh' 'true' >"$work/elsewhere/$tool"
done
chmod +x "$work/bin/"* "$work/elsewhere/"*
path=$work/bin:$work/elsewhere:$PATH

# Each case: CI, the arguments, the exit code, the closing line, what else it must print.
check() {
  local ci=$1 arguments=$2 code=$3 last=$4 pattern=$5 output status=0
  rm -rf "$work/build"
  # shellcheck disable=SC2086 # the arguments' words
  output=$(cd "$work" && CI=$ci PATH=$path bash scripts/test.sh $arguments 2>&1) || status=$?
  [ "$status" = "$code" ] || fail "CI=$ci $arguments: exit code $status, not $code: $output"
  [ "$(tail -1 <<<"$output")" = "$last" ] ||
    fail "CI=$ci $arguments: last line not '$last': $output"
  grep -qE -- "$pattern" <<<"$output" || fail "CI=$ci $arguments: no '$pattern' in: $output"
}

check "" "" 1 "2 passed, 1 failed, 2 skipped" \
  "lacking +skipped .*needs no-such-tool-here \(Debian: no-such-package\)\)$"
check "" "" 1 "2 passed, 1 failed, 2 skipped" "broken +failed +[0-9]+s  \(exit code 1\)$"
check "" "" 1 "2 passed, 1 failed, 2 skipped" "skipper +skipped .*no widget here"
check true "" 1 "2 passed, 3 failed" "FAILED: lacking: stage was skipped"
check true "skipper" 1 "0 passed, 1 failed" "FAILED: skipper: stage was skipped.*no widget here"
# A stage's builds outlive the run where it was named, so that what it built can be run next;
# a stage run only because another needs it leaves nothing behind, unless all are kept.
check "" "first" 0 "1 passed, 0 failed" "first +passed"
[ -d "$work/build/first" ] ||
  fail "the build folder of a stage named on the command line was removed"
check "" "after" 0 "2 passed, 0 failed" "first +passed"
[ -e "$work/build/first" ] && fail "a build folder that no later stage needs outlived its stage"
rm -rf "$work/build"
(cd "$work" && CPUTOPO_KEEP_BUILDS=1 bash scripts/test.sh after >/dev/null 2>&1)
[ -d "$work/build/first" ] || fail "CPUTOPO_KEEP_BUILDS=1 did not keep a build folder"
times=$(awk -F'\t' '$1 != "" { print $1, $3, NF, ($5 ~ /^[0-9]+$/) }' "$work/build/stage-times")
[ "$times" = "first passed 5 1"$'\n'"after passed 5 1" ] ||
  fail "build/stage-times lacks a stage's line with its outcome and build/'s size: $times"
list=$(cd "$work" && bash scripts/test.sh --list)
grep -qE '^first +- +no +[0-9]+s passed .* makes \| a folder$' <<<"$list" ||
  fail "--list shows no stage's last time and what it does: $list"
check "" "nothing" 2 "no stage nothing; scripts/test.sh --list" "no stage"

# node and npm from elsewhere, a compiler whose runtime comes in another package, a package that
# apt refuses; and failures that say why, in a line of their own or as CTest's list of tests.
rm -f "$work/apt.log"
printf '%s\n' 'echo building' "echo 'FAILED: the widget is bent: $(printf '%0200d' 0)' >&2" \
  "echo 'FAILED: a later reason' >&2" 'exit 1' >"$work/scripts/bent.sh"
printf '%s\n' 'printf "The following tests FAILED:\n\t  3 - Widget.Bends (Failed)\n"' \
  'printf "\t 12 - Widget.Snaps (Timeout)\nErrors while running CTest\n"' \
  'echo "FAILED: a later stage: it needs this one first" >&2' 'exit 8' >"$work/scripts/tests.sh"
runtime="$work/lib/*/libwidget-rt*.a:widget-rt"  # a file of the compiler's, in another package
cat >"$work/scripts/stages" <<TABLE
# stage   | needs | root | tools                  | builds | command | does
elsewhere | -     | no   | node:nodejs npm:npm    | -      | true    | tools from elsewhere
companion | -     | no   | widget-cc:widget $runtime | - | true | another package's file
refused   | -     | no   | held-tool:held-package | -      | true    | a package apt refuses
bent      | -     | no   | sh:dash                | -      | bash scripts/bent.sh  | fails, says why
tests     | -     | no   | sh:dash                | -      | bash scripts/tests.sh | its tests fail
TABLE
refusal="SKIPPED: refused: stage: needs held-tool \(Debian: held-package\); apt-get refused"
refusal+=" held-package: held-package : Conflicts: npm; E: Unable to correct problems, you have"
check "" "" 1 "2 passed, 2 failed, 1 skipped" "$refusal held broken packages\.$"
grep -c ' update$' "$work/apt.log" | grep -qx 1 ||
  fail "apt-get update was not run once: $(cat "$work/apt.log")"
asked=$(grep -o ' install .*' "$work/apt.log" | awk '{ print $NF }' | paste -sd ' ')
[ "$asked" = "widget-rt held-package" ] ||
  fail "apt-get was asked for '$asked', not for the packages of the missing tool and file alone"
[ "$(grep -c 'DPkg::Lock::Timeout=[1-9]' "$work/apt.log")" = 3 ] ||
  fail "apt-get does not wait for its lock: $(cat "$work/apt.log")"
check true "" 1 "2 passed, 3 failed" "FAILED: refused: stage was skipped.*Conflicts: npm"
check "" "bent" 1 "0 passed, 1 failed" \
  "bent +failed +[0-9]+s  \(the widget is bent: 0{100,130}\.\.\.\)$"
check "" "tests" 1 "0 passed, 1 failed" \
  "tests +failed +[0-9]+s  \(tests failed: Widget.Bends, Widget.Snaps\)$"
[ "$failures" = 0 ] &&
  echo "every stage runs; the closing line counts them; the exit code follows it"
exit $((failures != 0))
