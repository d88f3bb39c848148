#!/usr/bin/env bash
# The test command's runner, on a table of its own: every stage runs though one fails, what a
# stage needs first runs before it, a stage without its tools is skipped with the reason (and
# fails under CI=true), and the run ends with each stage's outcome and the one closing line,
# its exit code 0 exactly when no stage failed.
# Usage: test_command_test.sh SOURCE_DIR
set -u
# shellcheck source=tests/shell_test.sh
source "$(dirname "${BASH_SOURCE[0]}")/shell_test.sh"

mkdir -p "$work/scripts"
cp "$1"/scripts/{test.sh,skips.sh,project.sh} "$work/scripts/"
: >"$work/scripts/unavoidable-skips"
echo '{ "CPUTOPO_LLVM_VERSION": "19" }' >"$work/CMakePresets.json"
cat >"$work/scripts/stages" <<'TABLE'
# stage | needs | root | tools | packages | builds | command
first   | -     | no   | sh    | -        | build/first | mkdir -p build/first
broken  | -     | no   | sh    | -        | -     | false
lacking | -     | no   | no-such-tool-here | - | - | true
after   | first | no   | sh    | -        | -     | test -d build/first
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

check "" "" 1 "2 passed, 1 failed, 1 skipped" "lacking +skipped .*needs no-such-tool-here"
check true "" 1 "2 passed, 2 failed" "FAILED: lacking: stage was skipped"
check "" "after" 0 "2 passed, 0 failed" "first +passed"
check "" "first" 0 "1 passed, 0 failed" "first +passed"
[ -e "$work/build/first" ] && fail "a build folder that no later stage needs outlived its stage"
(cd "$work" && bash scripts/test.sh --list) | grep -qE '^first +- +no +[0-9]+s passed' ||
  fail "--list shows no stage's last time: $(cd "$work" && bash scripts/test.sh --list)"
check "" "nothing" 2 "no stage nothing; scripts/test.sh --list" "no stage"
[ "$failures" = 0 ] && echo "every stage runs; the closing line counts them; the exit code follows it"
exit $((failures != 0))
