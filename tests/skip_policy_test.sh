#!/usr/bin/env bash
# The test command's skip policy: run by hand a skip says why and passes; under CI=true it fails
# and names what was skipped, unless the table of unavoidable skips allows it.
# Usage: skip_policy_test.sh SOURCE_DIR
set -u
source "$1/scripts/skips.sh"
# shellcheck source=tests/shell_test.sh
source "$(dirname "${BASH_SOURCE[0]}")/shell_test.sh"

skips_table=$work/table
printf '# a comment\nfuzz\tstage\tno clang here\narm\tProgram.Clean*\tno valgrind for arm\n' \
  >"$skips_table"
cat >"$work/junit.xml" <<'XML'
<testsuite>
	<testcase name="Program.CleanUnderValgrind" classname="x" time="0" status="notrun">
		<skipped message="SKIP_REGULAR_EXPRESSION_MATCHED"/>
		<system-out>[ RUN      ] Program.CleanUnderValgrind
/src/tests/program_test.cpp:296: Skipped
needs valgrind
</system-out>
	</testcase>
	<testcase name="Fixtures.Report" classname="x" time="0" status="run">
		<system-out>passed</system-out>
	</testcase>
	<testcase name="Install.PrefixAndPackages" classname="x" time="0" status="notrun">
		<skipped message="SKIP_RETURN_CODE=77"/>
		<system-out>SKIP: no lintian
</system-out>
	</testcase>
</testsuite>
XML

# Each case: CI, the call, whether it passes, what it must print.
check() {
  local ci=$1 expected=$2 pattern=$3
  shift 3
  local output status=0
  output=$(CI=$ci "$@" 2>&1) || status=$?
  if [ "$expected" = passes ] && [ "$status" != 0 ]; then
    fail "CI=$ci $*: failed: $output"
  elif [ "$expected" = fails ] && [ "$status" = 0 ]; then
    fail "CI=$ci $*: passed: $output"
  fi
  grep -q -- "$pattern" <<<"$output" || fail "CI=$ci $*: no '$pattern' in: $output"
}

check "" passes "SKIPPED: windows: stage: needs wine" skip windows stage "needs wine"
check true fails "FAILED: windows: stage was skipped.*needs wine" skip windows stage "needs wine"
check true passes "SKIPPED (unavoidable): fuzz: stage: no clang here" skip fuzz stage "lacks clang"
check true fails "Program.CleanUnderValgrind was skipped.*needs valgrind" \
  check_skipped_tests native "$work/junit.xml"
check true fails "Install.PrefixAndPackages was skipped.*SKIP: no lintian" \
  check_skipped_tests arm "$work/junit.xml"
check "" passes "SKIPPED: arm: Install.PrefixAndPackages: SKIP: no lintian" \
  check_skipped_tests arm "$work/junit.xml"
check true fails "no test results" check_skipped_tests arm "$work/missing.xml"
grep -v Install "$work/junit.xml" | grep -v "no lintian" | grep -v SKIP_RETURN >"$work/allowed.xml"
check true passes "SKIPPED (unavoidable): arm: Program.CleanUnderValgrind" \
  check_skipped_tests arm "$work/allowed.xml"

# The real table names only stages the test command has, each with a reason.
known=$(sed -e 's/#.*//' -e 's/|.*//' -e 's/ //g' "$1/scripts/stages" | grep .)
while IFS=$'\t' read -r stage what reason; do
  [[ -z $stage || $stage == \#* ]] && continue
  grep -qxF -- "$stage" <<<"$known" || fail "the table names an unknown stage: $stage"
  [ -n "$what" ] && [ -n "$reason" ] || fail "a table row without a test or a reason: $stage"
done <"$1/scripts/unavoidable-skips"
[ "$failures" = 0 ] && echo "the skip policy holds"
exit $((failures != 0))
