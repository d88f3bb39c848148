#!/usr/bin/env bash
# Runs the GoogleTest program under its emulator: bash start_under_emulator.sh EMULATOR… PROGRAM
# ARGUMENTS…, with the run's exit code. GoogleTest writes its first lines to standard output and
# flushes them before any test begins, so a run that fails without one byte there never reached
# the tests: the emulator did not start the program. Wine 8 has done that once in many runs, to
# one of the first programs started side by side. Such a run, and only such a run, is tried once
# more, saying so; a run that wrote anything keeps its result.
output=$(mktemp)
trap 'rm -f "$output"' EXIT
for attempt in 1 2; do
  "$@" | tee "$output"
  status=${PIPESTATUS[0]}
  if [ "$status" -eq 0 ] || [ -s "$output" ]; then
    exit "$status"
  fi
  [ "$attempt" = 1 ] &&
    echo "NOT STARTED: the emulator ended with $status before the program wrote anything;" \
      "starting it once more" >&2
done
exit "$status"
