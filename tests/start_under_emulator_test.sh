#!/usr/bin/env bash
# The start of a test program under its emulator, on a stand-in emulator that follows a plan
# of runs: only a run that fails without a byte on standard output is started once more; every
# other run keeps its exit code and its output, and the arguments reach the program.
# Usage: start_under_emulator_test.sh SOURCE_DIR
set -u
# shellcheck source=tests/shell_test.sh
source "$(dirname "${BASH_SOURCE[0]}")/shell_test.sh"
starter=$1/tests/start_under_emulator.sh
export work

# The Nth run of the stand-in follows the Nth word of PLAN: "silent:CODE" ends with CODE at
# once, "talks:CODE" first writes its arguments.
cat >"$work/emulator" <<'STANDIN'
runs=$(($(cat "$work/runs") + 1))
echo "$runs" >"$work/runs"
read -ra plan <<<"$PLAN"
step=${plan[$((runs - 1))]}
[ "${step%%:*}" = silent ] || echo "program $*"
exit "${step#*:}"
STANDIN

# Each case: the plan, the exit code, the runs, whether it says it started the program again.
check() {
  local plan=$1 code=$2 runs=$3 again=$4 output errors status=0
  echo 0 >"$work/runs"
  output=$(PLAN=$plan bash "$starter" 2>"$work/errors" \
             bash "$work/emulator" test.exe --gtest_filter=A.B) || status=$?
  errors=$(cat "$work/errors")
  [ "$status" = "$code" ] || fail "$plan: exit code $status, not $code"
  [ "$(cat "$work/runs")" = "$runs" ] || fail "$plan: $(cat "$work/runs") runs, not $runs"
  if [ "$again" = yes ]; then
    grep -q "^NOT STARTED: the emulator ended with 1 " <<<"$errors" || fail "$plan: said '$errors'"
  else
    [ -z "$errors" ] || fail "$plan: said '$errors'"
  fi
  if [[ $plan == *talks:* ]]; then
    [ "$output" = "program test.exe --gtest_filter=A.B" ] || fail "$plan: wrote '$output'"
  fi
}

check "silent:1 talks:0" 0 2 yes
check "silent:1 silent:3" 3 2 yes
check "talks:1 talks:0" 1 1 no
check "talks:0" 0 1 no
check "silent:0" 0 1 no
[ "$failures" = 0 ] && echo "only a run that wrote nothing and failed is started again"
exit $((failures != 0))
