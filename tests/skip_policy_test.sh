#!/usr/bin/env bash
# The test command's skip policy: run by hand a skip says why and passes; under CI=true it fails
# and names what was skipped, unless the table of unavoidable skips allows it.
# Usage: skip_policy_test.sh SOURCE_DIR
set -u
source "$1/scripts/skips.sh"
# shellcheck source=tests/shell_test.sh
source "$(dirname "${BASH_SOURCE[0]}")/shell_test.sh"

skips_table=$work/table
printf '%s\n' '# a comment' $'fuzz\tstage\tno clang here' \
  $'arm\tProgram.Clean*\tno valgrind for arm' \
  $'linux-arm64|linux-s390x\tProgram.Strace* Kernel32.Filter\tqemu-user hides the calls' \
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
# A row's stages are alternatives, each a whole name: a third stage of the same family is not
# among them, nor is a part of a name; a row's tests are each allowed.
check true passes "SKIPPED (unavoidable): linux-s390x: Program.StraceWrites: qemu-user hides" \
  skip linux-s390x Program.StraceWrites "no strace"
check true passes "SKIPPED (unavoidable): linux-arm64: Kernel32.Filter: qemu-user hides" \
  skip linux-arm64 Kernel32.Filter "no seccomp"
check true fails "FAILED: linux-i386: Program.StraceWrites was skipped.*no strace" \
  skip linux-i386 Program.StraceWrites "no strace"
check true fails "FAILED: linux: Program.StraceWrites was skipped" \
  skip linux Program.StraceWrites "x"
check true fails "FAILED: linux-arm64: Kernel32.FilterAll was skipped" \
  skip linux-arm64 Kernel32.FilterAll "no seccomp"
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

# The real table names only stages the test command has, by name, each row with its tests and
# a reason, and each reason once.
known=$(sed -e 's/#.*//' -e 's/|.*//' -e 's/ //g' "$1/scripts/stages" | grep .)
while IFS=$'\t' read -r stages what reason; do
  [[ -z $stages || $stages == \#* ]] && continue
  IFS='|' read -ra alternatives <<<"$stages"
  for stage in "${alternatives[@]}"; do
    grep -qxF -- "$stage" <<<"$known" || fail "the table names an unknown stage: $stage"
  done
  if [ -z "$what" ] || [ -z "$reason" ]; then
    fail "a table row without a test or a reason: $stages"
  fi
done <"$1/scripts/unavoidable-skips"
repeated=$(grep -v '^#' "$1/scripts/unavoidable-skips" | cut -f3 | sort | uniq -d)
[ -z "$repeated" ] || fail "a reason given more than once: $repeated"
[ "$failures" = 0 ] && echo "the skip policy holds"
exit $((failures != 0))
