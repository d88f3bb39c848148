#!/usr/bin/env bash
# A stage that is a workflow preset: configure, build and test, then the skips of its tests,
# each judged by the skip policy. Test runs that an emulator did not start at first, and that
# were started again, are named and noted beside the stage's outcome.
# Usage: scripts/workflow.sh PRESET
set -uo pipefail
cd "$(dirname "$0")/.." || exit
source scripts/skips.sh
preset=$1

# The tests of a JUnit file whose output says that their program was started again.
started_again() {
  [ -f "$1" ] || return 0
  awk '/<testcase / && match($0, /name="[^"]*"/) { name = substr($0, RSTART + 6, RLENGTH - 7) }
       /NOT STARTED: / { print name }' "$1"
}

status=0
cmake --workflow --preset "$preset" || status=$?
again=$(started_again "build/$preset/junit.xml")
if [ -n "$again" ]; then
  echo "Started again, as the emulator did not start them at first: ${again//$'\n'/ }"
  stage_note "$(wc -w <<<"$again") test run(s) started again"
fi
[ "$status" = 0 ] || exit "$status"
check_skipped_tests "$preset" "build/$preset/junit.xml"
