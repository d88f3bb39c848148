#!/usr/bin/env bash
# Runs the commands that README.md and doc/developing.md give, as they are written there, where a
# test machine can run them: the build and the first run, the manual page from the build folder,
# the install into a prefix (a folder of its own here), the program on another machine's dump,
# the mutation faults' list, the test command's stage lines against a stand-in table of the real
# stages, and, in the root that the debian-13 stage keeps, the install line and the Debian
# package. Every line of the documents' `sh` blocks is either run here or named below with what
# runs it instead: a command changed in a document and not here fails, as does one that no
# longer works. The README's sample must be the start and the end of one test machine's report,
# as its file holds it. Uses the native stage's build. A part that cannot run here is skipped,
# saying why (failing under CI=true).
# Usage: scripts/docs-commands.sh
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/skips.sh
documents=(README.md doc/developing.md)
work=$PWD/build/docs
rm -rf "$work"
mkdir -p "$work"
failures=0
dump_machine=""  # the test machine that the tree builder's line writes out
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}

# How each command of the documents is checked: a function below, given the line, or "-" and
# what runs it instead. A line of the table that ends in "\" goes on in the next, without that
# one's leading spaces, so that a long command keeps to the script's width.
table=$(
  sed ':a; /\\$/{N; s/\\\n *//; ba}' <<'TABLE'
in_debian_13_root	\
  apt-get update && xargs -a scripts/base-packages apt-get install -y --no-install-recommends
build_and_run	\
  cmake --preset native && cmake --build --preset program --parallel "$(nproc)" && \
  build/native/cputopo
manual	man -l build/native/cputopo.1
install_into_prefix	\
  cmake --preset native && cmake --build --preset native --parallel "$(nproc)" && cmake --install \
  build/native --prefix /usr/local --strip
package_in_debian_13_root	\
  (cd build/native && cpack -G DEB) && dpkg -i build/native/cputopo_*.deb
remove_from_prefix	xargs rm -f <build/native/install_manifest.txt
machine_dump	\
  build/native/tests/cputopo_machine_tree tests/machines/32intel64-2p8co2t+8ve.tree DUMP/sys
on_a_dump	\
  unshare --mount $(test "$(id -u)" = 0 || echo --map-root-user) sh -c 'mount --bind "$1/sys" /sys \
  && exec build/native/cputopo' - DUMP
stand_in_stages	scripts/test.sh
stand_in_stages	scripts/test.sh --list
stand_in_stages	scripts/test.sh native checks
stand_in_stages	scripts/test.sh native
windows_packages	\
  apt-get install -y --no-install-recommends g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev wine64
-	cmake --preset windows && cmake --build --preset windows --parallel "$(nproc)"\
	the windows stage builds the program with its tests
-	/usr/lib/wine/wine64 build/windows/cputopo.exe\
	the windows stage runs the program under Wine
-	cmake --workflow --preset linux-arm64	the linux-arm64 stage runs this very workflow
-	\
  cmake --preset fuzz && cmake --build --preset fuzz --parallel "$(nproc)" && cd build/fuzz/fuzz \
  && ./sysfs_parse_fuzzer -max_total_time=3600 -jobs=4 -workers=4 -artifact_prefix=artifacts/ \
  corpus/sysfs_parse ../../../fuzz/corpus/sysfs_parse; cd -\
	an hour of fuzzing; the fuzz stage runs each target for five seconds
-	\
  scripts/mutate.pl --all                          # the catalogue and every native program file\
	it builds and runs the suite once a fault, for hours
-	scripts/mutate.pl --all --resume                 # go on with a pass that was stopped\
	it goes on with a pass of hours
-	scripts/mutate.pl --generated --base ORIG_HEAD   # after a merge: the files it changed\
	it needs a merge just made, and runs for hours
-	scripts/mutate.pl --all --survivors              # the survivors again, after adding tests\
	it runs the survivors of a pass of hours
-	\
  scripts/mutate.pl --all --windows                # the Windows program's own files, under Wine\
	it builds the Windows suite and runs it under Wine once a fault, for minutes
mutation_list	\
  scripts/mutate.pl --all --list                   # the faults and the ledger's figures, no run
-	scripts/dist.sh	the source-release stage makes the release twice and builds it
-	apt-get install -y --no-install-recommends hyperfine hwloc && bench/run.sh\
	it rewrites bench/RESULTS.md and measures for minutes
TABLE
)

# Every line of the documents' sh blocks, as DOCUMENT<TAB>LINE.
document_commands() {
  awk '/^```sh$/ { inside = 1; next } /^```/ { inside = 0 }
       inside && NF { print FILENAME "\t" $0 }' "${documents[@]}"
}

# Whether LINES has LINE, exactly.
has_line() {
  grep -qxF -- "$2" <<<"$1"
}

# --- the commands run as written --------------------------------------------------------------

# The first run: the report that the build line ends with is the program's, whole and CR LF.
build_and_run() {
  local output status=0
  output=$(bash -c "$1" 2>&1) || status=$?
  [ "$status" = 0 ] || { fail "'$1' exits with $status: $(tail -5 <<<"$output")"; return; }
  build/native/cputopo >"$work/report"
  [ "$(sed -n '/^SYSTEM_LOGICAL_PROCESSOR_INFORMATION\[0\]/,$p' <<<"$output")" = \
    "$(cat "$work/report")" ] || fail "'$1' does not end with the program's report"
  check_report "$1" "$work/report"
}

# A report of exit code 0 holds together, each line CR LF, by the tests' checker.
check_report() {
  if LC_ALL=C grep -q $'[^\r]$\|^$' "$2"; then
    fail "$1: the report has a line that does not end in CR LF"
  fi
  build/native/tests/cputopo_report_check <"$2" >"$work/verdict" ||
    fail "$1: the report does not hold together: $(cat "$work/verdict")"
}

# The manual page, before anything is installed: every section there, no warning from groff.
manual() {
  local status=0 section
  MANWIDTH=80 bash -c "$1" >"$work/manual" 2>"$work/manual-warnings" || status=$?
  [ "$status" = 0 ] || { fail "'$1' exits with $status: $(cat "$work/manual-warnings")"; return; }
  [ ! -s "$work/manual-warnings" ] || fail "'$1' warns: $(cat "$work/manual-warnings")"
  for section in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" FILES NOTES EXAMPLES; do
    grep -qx "$section" "$work/manual" || fail "'$1' shows no $section section"
  done
  ! grep -q '@[A-Z_]*@' "$work/manual" || fail "'$1' shows an unreplaced @VARIABLE@"
}

# The install into the prefix the line names, here a folder of its own.
install_into_prefix() {
  local prefix=$work/prefix line status=0
  line=${1//\/usr\/local/$prefix}
  [ "$line" != "$1" ] || { fail "'$1' names no /usr/local to install into"; return; }
  bash -c "$line" >"$work/install.log" 2>&1 || status=$?
  [ "$status" = 0 ] || { fail "'$1' exits with $status: $(tail -5 "$work/install.log")"; return; }
  [ -f "$prefix/share/man/man1/cputopo.1.gz" ] ||
    fail "'$1' installs no share/man/man1/cputopo.1.gz"
  if "$prefix/bin/cputopo" >"$work/installed-report"; then
    cmp -s "$work/installed-report" <(build/native/cputopo) ||
      fail "'$1': the installed program prints another report than the built one"
  else
    fail "'$1': the installed bin/cputopo does not run"
  fi
}

# What the install put in the prefix, removed by the list that cmake --install wrote: no file of
# it is left.
remove_from_prefix() {
  local manifest=build/native/install_manifest.txt status=0 left
  grep -q "^$work/prefix/bin/cputopo$" "$manifest" 2>/dev/null ||
    { fail "'$1': $manifest does not list the install into $work/prefix"; return; }
  bash -c "$1" >"$work/remove.log" 2>&1 || status=$?
  [ "$status" = 0 ] || { fail "'$1' exits with $status: $(tail -5 "$work/remove.log")"; return; }
  left=$(find "$work/prefix" ! -type d)
  [ -z "$left" ] || fail "'$1' leaves in the prefix: $left"
}

# A test machine's tree written out as a dump, into a folder of its own here.
machine_dump() {
  local line=${1% DUMP/sys} status=0
  [ "$line" != "$1" ] || { fail "'$1' names no DUMP/sys"; return; }
  dump_machine=$(grep -o 'tests/machines/[^ ]*\.tree' <<<"$1") ||
    { fail "'$1' names no machine of tests/machines"; return; }
  bash -c "$line '$work/dump/sys'" >"$work/dump.log" 2>&1 || status=$?
  [ "$status" = 0 ] || fail "'$1' exits with $status: $(tail -5 "$work/dump.log")"
}

# That dump as the program's /sys: the machine's own report, byte for byte.
on_a_dump() {
  local dump=$work/dump line status=0
  [ -d "$dump/sys/devices/system/cpu" ] ||
    { fail "'$1': no dump in $dump: the tree builder's line made none"; return; }
  line="${1% DUMP} '$dump'"
  [ "$line" != "$1 '$dump'" ] || { fail "'$1' names no DUMP"; return; }
  bash -c "$line" >"$work/dump-report" 2>"$work/dump-errors" || status=$?
  if [ "$status" != 0 ]; then
    skip_or_fail "the program on a dump" "$status" "$(cat "$work/dump-errors")"
    return
  fi
  cmp -s "$work/dump-report" "${dump_machine%.tree}.expected" ||
    fail "'$1' does not print the report of ${dump_machine%.tree}.expected: $(
      diff <(tr -d '\r' <"${dump_machine%.tree}.expected") <(tr -d '\r' <"$work/dump-report") |
        head -5)"
}

# The Windows packages' line installs what the windows stage's row of scripts/stages names.
windows_packages() {
  local listed wanted
  listed=$(tr ' ' '\n' <<<"${1#apt-get install -y --no-install-recommends }" | sort)
  wanted=$(awk -F'|' '$1 ~ /^windows *$/ { print $4 }' scripts/stages | tr ' ' '\n' |
           sed -n 's/.*://p' | sort -u)
  [ -n "$wanted" ] || { fail "scripts/stages has no windows stage with packages"; return; }
  [ "$listed" = "$wanted" ] ||
    fail "'$1' installs other packages than the windows stage's: $(paste -sd ' ' <<<"$wanted")"
}

# The faults listed, with the ledger's figures and no fault run.
mutation_list() {
  local status=0
  bash -c "$1" >"$work/mutations" 2>&1 || status=$?
  [ "$status" = 0 ] || { fail "'$1' exits with $status: $(tail -5 "$work/mutations")"; return; }
  grep -q '^[1-9][0-9]* faults, [0-9]* of them equivalent; as last run:$' "$work/mutations" ||
    fail "'$1' lists no faults: $(tail -5 "$work/mutations")"
  grep -q '^[0-9]* killed, [0-9]* survived of [0-9]* faults (' "$work/mutations" ||
    fail "'$1' prints no figures: $(tail -5 "$work/mutations")"
}

# Where the kernel refuses the namespace, the part is skipped with the reason; anything else fails.
skip_or_fail() {
  if grep -q "unshare: .*\(Operation not permitted\|Invalid argument\|No space left\)" <<<"$3"; then
    skip docs "$1" "the kernel refuses the namespace: $3" || failures=$((failures + 1))
  else
    fail "$1: exit code $2: $3"
  fi
}

# --- the test command against a stand-in table --------------------------------------------------

# The real table with every stage's work replaced by `true`: its names, order and needs stay, so
# the runner's selection, counting and exit code are those a user sees. The columns are found by
# the names of the table's header line.
make_stand_in() {
  local stand_in=$work/stand-in
  mkdir -p "$stand_in/scripts"
  cp scripts/test.sh scripts/skips.sh scripts/project.sh "$stand_in/scripts/"
  cp CMakePresets.json "$stand_in/"
  : >"$stand_in/scripts/unavoidable-skips"
  awk -F'|' '
    function trim(text) { gsub(/^[ \t#]+|[ \t]+$/, "", text); return text }
    /^# *stage *\|/ { for (i = 1; i <= NF; i++) column[trim($i)] = i; next }
    /^#/ || !NF { next }
    {
      $column["root"] = " no "; $column["tools"] = " sh:dash "; $column["builds"] = " - "
      $column["command"] = " true"
      print
    }
  ' OFS='|' scripts/stages >"$stand_in/scripts/stages"
  stages=$(awk -F'|' '!/^#/ && NF { gsub(/[ \t]/, "", $1); print $1 }' scripts/stages)
  [ -n "$stages" ] || fail "no stage in scripts/stages"
}

stand_in_stages() {
  local output status=0 asked stage count
  output=$(cd "$work/stand-in" && env -u CI -u CPUTOPO_KEEP_BUILDS bash -c "$1" 2>&1) || status=$?
  [ "$status" = 0 ] ||
    { fail "'$1' against the stand-in table exits with $status: $output"; return; }
  asked=${1#scripts/test.sh}
  if [ "$asked" = " --list" ]; then
    for stage in $stages; do
      grep -qE "^$stage " <<<"$output" || fail "'$1' does not list the $stage stage: $output"
    done
    return
  fi
  [ -n "$asked" ] || asked=$stages
  for stage in $asked; do
    grep -qE "^  $stage +passed " <<<"$output" || fail "'$1' does not run the $stage stage: $output"
  done
  count=$(grep -cE '^  [a-z0-9-]+ +passed ' <<<"$output" || true)
  [ "$(tail -1 <<<"$output")" = "$count passed, 0 failed" ] ||
    fail "'$1' does not end with '$count passed, 0 failed': $output"
}

# The README's word that a stage the table does not have ends the command with exit code 2.
unknown_stage_exits_2() {
  local status=0
  (cd "$work/stand-in" && bash scripts/test.sh no-such-stage >/dev/null 2>&1) || status=$?
  [ "$status" = 2 ] || fail "scripts/test.sh no-such-stage exits with $status, not 2"
}

# --- in the Debian 13 root ----------------------------------------------------------------------

# Whether the Debian 13 root can be entered here; the reason it cannot, skipped, otherwise.
debian_13_root_here() {
  local reason=""
  if [ "$(id -u)" != 0 ]; then
    reason="needs root, to enter the Debian 13 root"
  elif ! mountpoint -q /; then
    reason="/ is not a mount point, so a mount namespace cannot make its mounts private"
  fi
  [ -n "$reason" ] || return 0
  skip docs "the commands in the Debian 13 root" "$reason" || failures=$((failures + 1))
  return 1
}

# LINE run in the Debian 13 root, with this source tree as its working folder.
in_root() {
  scripts/debian-13.sh --run "$1"
}

in_debian_13_root() {
  debian_13_root_here || return 0
  in_root "$1" >"$work/root-install.log" 2>&1 ||
    fail "'$1' in the Debian 13 root: $(tail -5 "$work/root-install.log")"
}

# The package made here, installed there as the README says, run, and removed again.
package_in_debian_13_root() {
  local make=${1%% && dpkg -i *} install="dpkg -i ${1##* && dpkg -i }"
  [ "$make" != "$1" ] || { fail "'$1' is not 'MAKE && dpkg -i PACKAGE'"; return; }
  bash -c "$make" >"$work/package.log" 2>&1 ||
    { fail "'$make': $(tail -5 "$work/package.log")"; return; }
  debian_13_root_here || return 0
  in_root "$install && cputopo >/dev/null && test -f /usr/share/man/man1/cputopo.1.gz &&
           dpkg -r cputopo && ! test -e /usr/bin/cputopo" >>"$work/package.log" 2>&1 ||
    fail "'$install', run and 'dpkg -r cputopo' in the Debian 13 root:" \
      "$(tail -5 "$work/package.log")"
}

# --- the README's sample ------------------------------------------------------------------------

# The sample stands between the README's first "```text" and the next fence; each part of it
# between "..." lines is a run of lines of the machine's report, and the parts are in its order.
sample_is_one_report() {
  local expected
  expected=$(grep -o -m1 'tests/machines/[^`]*\.expected' README.md) ||
    { fail "the README's sample names no test machine's report"; return; }
  if [ ! -f "$expected" ]; then
    fail "the README's sample names $expected, which is not there"
    return
  fi
  awk '/^```text$/ && !done { inside = 1; next } inside && /^```/ { inside = 0; done = 1 } inside' \
    README.md >"$work/sample"
  tr -d '\r' <"$expected" >"$work/expected"
  perl -e '
    local $/;
    open my $s, "<", $ARGV[0] or die; my $sample = <$s>;
    open my $e, "<", $ARGV[1] or die; my $report = <$e>;
    my $at = 0;
    for my $part (split /^\.\.\.\n/m, $sample) {
      my $found = index($report, $part, $at);
      $found >= 0 or die "not in the report, or not in its order:\n$part";
      $found == 0 || substr($report, $found - 1, 1) eq "\n" or die "not at a line start:\n$part";
      $at = $found + length $part;
    }
    $at == length $report or die "the sample does not end where the report ends\n";
  ' "$work/sample" "$work/expected" 2>"$work/sample-verdict" ||
    fail "the README's sample is not $expected, shortened: $(cat "$work/sample-verdict")"
}

# --- all of them --------------------------------------------------------------------------------

[ -x build/native/tests/cputopo_report_check ] ||
  { echo "FAILED: no native build with its tests in build/native: the native stage makes it" >&2
    exit 1; }
make_stand_in
commands=$(document_commands)
known=$(cut -f2 <<<"$table")
while IFS=$'\t' read -r document line; do
  has_line "$known" "$line" ||
    fail "$document: '$line' is run by nothing: run it here, or name what runs it instead"
done <<<"$commands"
while IFS=$'\t' read -r how line why; do
  if ! has_line "$(cut -f2 <<<"$commands")" "$line"; then
    fail "'$line' is no longer in ${documents[*]}: check what stands there now"
  elif [ "$how" = - ]; then
    echo "not run here: $line ($why)"
  else
    echo "running: $line"
    "$how" "$line"
  fi
done <<<"$table"
unknown_stage_exits_2
sample_is_one_report
if [ "$failures" != 0 ]; then
  echo "$failures of the documents' commands and claims failed" >&2
  exit 1
fi
echo "the documents' commands run as written"
