# shellcheck shell=bash
# The skip policy of the test command, sourced by scripts/test.sh and the tests of the policy.
# Run by hand, a stage, a part of one or a test that cannot run says why and is skipped. Under
# CI=true every skip fails the run, naming what was skipped and what it lacked, except the
# skips that no machine of ours can avoid: those stand in the table `unavoidable-skips` beside
# this file, each with its reason.

skips_table=${skips_table:-$(dirname "${BASH_SOURCE[0]}")/unavoidable-skips}

# The reason the table gives for skipping WHAT in STAGE; false when it gives none. WHAT may
# match a pattern of the table, such as "Fixtures.*"; STAGE must be one of a row's stages, by
# name.
unavoidable_skip() {
  local stage=$1 what=$2 table_stages patterns reason alternatives tests test
  while IFS=$'\t' read -r table_stages patterns reason; do
    [[ -z $table_stages || $table_stages == \#* ]] && continue
    IFS='|' read -ra alternatives <<<"$table_stages"
    [[ " ${alternatives[*]} " == *" $stage "* ]] || continue
    read -ra tests <<<"$patterns"
    for test in "${tests[@]}"; do
      # shellcheck disable=SC2053 # the table's tests are patterns
      if [[ $what == $test ]]; then
        echo "$reason"
        return 0
      fi
    done
  done <"$skips_table"
  return 1
}

# Skips WHAT of STAGE for REASON, or fails under CI where the table does not allow it.
skip() {
  local stage=$1 what=$2 reason=$3 allowed
  if allowed=$(unavoidable_skip "$stage" "$what"); then
    echo "SKIPPED (unavoidable): $stage: $what: $allowed"
  elif [ "${CI:-}" = true ]; then
    echo "FAILED: $stage: $what was skipped, and under CI nothing may be: $reason" >&2
    return 1
  else
    echo "SKIPPED: $stage: $what: $reason"
  fi
}

# The tests that CTest skipped, from its JUnit file, as "NAME<TAB>why" lines: the why is the
# first line that GoogleTest or a script printed after it said it skips.
skipped_tests() {
  awk '
    /<testcase / {
      name = ""; why = ""
      if (index($0, "status=\"notrun\"") && match($0, /name="[^"]*"/)) {
        name = substr($0, RSTART + 6, RLENGTH - 7)
      }
    }
    { line = $0; sub(/^[ \t]*(<system-out>)?/, "", line) }
    name != "" && why == "" && next_is_why { why = line; next_is_why = 0 }
    name != "" && why == "" && line ~ /: Skipped$/ { next_is_why = 1 }
    name != "" && why == "" && line ~ /^SKIP/ { why = line }
    /<\/testcase>/ && name != "" {
      print name "\t" (why == "" ? "(no reason printed)" : why)
      name = ""
    }
  ' "$1"
}

# Every test that STAGE's CTest run skipped goes through `skip`; its results are in JUNIT.
check_skipped_tests() {
  local stage=$1 junit=$2 name why status=0
  if [ ! -f "$junit" ]; then
    echo "FAILED: $stage: no test results in $junit" >&2
    return 1
  fi
  while IFS=$'\t' read -r name why; do
    skip "$stage" "$name" "$why" || status=1
  done < <(skipped_tests "$junit")
  return $status
}

# From inside a stage's command: it cannot run here, for REASON. The runner names the file that
# carries the reason back in CPUTOPO_STAGE_SKIP; run by hand, the reason is printed.
stage_skip() {
  if [ -n "${CPUTOPO_STAGE_SKIP:-}" ]; then
    echo "$1" >"$CPUTOPO_STAGE_SKIP"
  else
    echo "SKIPPED: $1"
  fi
  exit 77
}

# From inside a stage's command: a note the runner prints beside the stage's outcome.
stage_note() {
  if [ -n "${CPUTOPO_STAGE_NOTE:-}" ]; then
    echo "$1" >"$CPUTOPO_STAGE_NOTE"
  fi
}
