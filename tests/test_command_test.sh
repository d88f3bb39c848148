#!/usr/bin/env bash
# The test command's runner, on a table of its own: every stage runs though one fails, what a
# stage needs first runs before it, a stage without its tools or that says it cannot run is
# skipped with the reason (and fails under CI=true), a stage named on the command line keeps its
# build folders, and the run ends with each stage's outcome and the one closing line, its exit
# code 0 exactly when no stage failed. The variables that steer the runner are cleared first, so
# that the run this test is part of changes none of its verdicts.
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
# stage | needs | root | tools | packages | builds | command | does
first   | -     | no   | sh    | -        | build/first | mkdir -p build/first | makes | a folder
broken  | -     | no   | sh    | -        | -     | false                   | fails
lacking | -     | no   | no-such-tool-here | - | - | true                    | lacks its tool
skipper | -     | no   | sh    | -        | -     | bash scripts/skipper.sh | cannot run here
after   | first | no   | sh    | -        | -     | test -d build/first     | needs first
TABLE

# Each case: CI, the arguments, the exit code, the closing line, what else it must print.
check() {
  local ci=$1 arguments=$2 code=$3 last=$4 pattern=$5 output status=0
  rm -rf "$work/build"
  # shellcheck disable=SC2086 # the arguments' words
  output=$(cd "$work" && CI=$ci bash scripts/test.sh $arguments 2>&1) || status=$?
  [ "$status" = "$code" ] || fail "CI=$ci $arguments: exit code $status, not $code: $output"
  [ "$(tail -1 <<<"$output")" = "$last" ] || fail "CI=$ci $arguments: last line not '$last': $output"
  grep -qE -- "$pattern" <<<"$output" || fail "CI=$ci $arguments: no '$pattern' in: $output"
}

check "" "" 1 "2 passed, 1 failed, 2 skipped" "lacking +skipped .*needs no-such-tool-here"
check "" "" 1 "2 passed, 1 failed, 2 skipped" "skipper +skipped .*no widget here"
check true "" 1 "2 passed, 3 failed" "FAILED: lacking: stage was skipped"
check true "skipper" 1 "0 passed, 1 failed" "FAILED: skipper: stage was skipped.*no widget here"
# A stage's builds outlive the run where it was named, so that what it built can be run next;
# a stage run only because another needs it leaves nothing behind, unless all are kept.
check "" "first" 0 "1 passed, 0 failed" "first +passed"
[ -d "$work/build/first" ] || fail "the build folder of a stage named on the command line was removed"
check "" "after" 0 "2 passed, 0 failed" "first +passed"
[ -e "$work/build/first" ] && fail "a build folder that no later stage needs outlived its stage"
rm -rf "$work/build"
(cd "$work" && CPUTOPO_KEEP_BUILDS=1 bash scripts/test.sh after >/dev/null 2>&1)
[ -d "$work/build/first" ] || fail "CPUTOPO_KEEP_BUILDS=1 did not keep a build folder"
list=$(cd "$work" && bash scripts/test.sh --list)
grep -qE '^first +- +no +[0-9]+s passed .* makes \| a folder$' <<<"$list" ||
  fail "--list shows no stage's last time and what it does: $list"
check "" "nothing" 2 "no stage nothing; scripts/test.sh --list" "no stage"
[ "$failures" = 0 ] && echo "every stage runs; the closing line counts them; the exit code follows it"
exit $((failures != 0))
