#!/usr/bin/env bash
# cputopo.exe run under an emulator (Wine) as a user would run it: its exit code, the silence of
# its standard error, the same bytes to a file, to a pipe and with arguments, a report that
# parses and tallies, and the records and summary of the native program on the same machine.
# Usage: windows_program_test.sh PROGRAM.exe NATIVE_PROGRAM EMULATOR...
set -u
exe=$1
native=$2
shift 2
emulator=("$@")

if [ ! -x "$native" ]; then
  echo "SKIP: no native build at $native to compare with"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# Standalone, and the query found at run time: only DLLs every Windows has, the query not among
# the imports.
if command -v x86_64-w64-mingw32-objdump >/dev/null; then
  x86_64-w64-mingw32-objdump -p "$exe" >"$work/headers"
  dlls=$(sed -n 's/^\tDLL Name: //p' "$work/headers" | sort | tr '\n' ' ')
  [ "$dlls" = "KERNEL32.dll msvcrt.dll " ] || fail "imports DLLs other than KERNEL32.dll and msvcrt.dll: $dlls"
  grep -q 'GetLogicalProcessorInformation' "$work/headers" && fail "imports GetLogicalProcessorInformation"
fi

"${emulator[@]}" "$exe" >"$work/file" 2>"$work/file.err"
code=$?
[ "$code" -eq 0 ] || fail "exit code $code to a file"
"${emulator[@]}" "$exe" 2>"$work/pipe.err" | cat >"$work/pipe"
code=${PIPESTATUS[0]}
[ "$code" -eq 0 ] || fail "exit code $code to a pipe"
"${emulator[@]}" "$exe" --help -v "" 'C:\Windows' >"$work/args" 2>"$work/args.err"
code=$?
[ "$code" -eq 0 ] || fail "exit code $code with arguments"

# Outputs that cannot take the text: it is lost, the exit code stays 0, standard error silent.
"${emulator[@]}" "$exe" >&- 2>"$work/closed.err"
code=$?
[ "$code" -eq 0 ] || fail "exit code $code with standard output closed"
if [ -w /dev/full ]; then
  "${emulator[@]}" "$exe" >/dev/full 2>"$work/full.err"
  code=$?
  [ "$code" -eq 0 ] || fail "exit code $code to /dev/full"
else
  : >"$work/full.err"
fi
"${emulator[@]}" "$exe" 2>"$work/gone.err" | true
code=${PIPESTATUS[0]}
[ "$code" -eq 0 ] || fail "exit code $code to a pipe whose reader has gone"
"${emulator[@]}" "$exe" 2>"$work/leaving.err" | head -c 10 >/dev/null
code=${PIPESTATUS[0]}
[ "$code" -eq 0 ] || fail "exit code $code to a reader that leaves after the first bytes"
for run in closed full gone leaving; do
  [ -s "$work/$run.err" ] && fail "standard error of the $run run: $(head -c 300 "$work/$run.err")"
done

for run in file pipe args; do
  [ -s "$work/$run.err" ] && fail "standard error of the $run run: $(head -c 300 "$work/$run.err")"
  cmp -s "$work/file" "$work/$run" || fail "the $run run's bytes differ from the file run's"
done

# Every line ends in CR LF, and there is no other CR.
if LC_ALL=C grep -q $'[^\r]$' "$work/file" || [ "$(tr -cd '\r' <"$work/file" | wc -c)" -ne "$(wc -l <"$work/file")" ]; then
  fail "line ends are not all CR LF"
fi

# The records, one line each with the index line dropped, sorted; then the summary as printed.
# A core record defines only its flags byte in the union; Wine keeps a core number of its own in
# bytes 24 to 31, so a core's Reserved[1] is left out of the comparison.
records() {
  tr -d '\r' <"$1" | awk '
    /^SYSTEM_LOGICAL_PROCESSOR_INFORMATION\[[0-9]+\]$/ { if (r != "") print r; r = "rec"; core = 0; next }
    /^$/ { if (r != "") print r; r = ""; exit }
    /^\t\.Relationship:\t0\t/ { core = 1 }
    core && /^\t\.Reserved\[1\]:/ { next }
    { r = r "|" $0 }' | sort
}
summary() { tr -d '\r' <"$1" | sed -n '/^GetLogicalProcessorInformation results:$/,$p'; }

# The report parses: each record's lines are those of its relationship, and the summary tallies.
tr -d '\r' <"$work/file" | awk '
  function flush() {
    if (n == 0) return
    if (!(n == 4 || (rel == 2 && n == 9))) { print "record " idx " has " n " member lines"; bad = 1 }
    if (rel == 0) { cores++; lps += bits }
    if (rel == 1) nodes++
    if (rel == 3) packages++
    if (rel == 2 && level >= 1 && level <= 3) caches[level]++
    n = 0
  }
  /^SYSTEM_LOGICAL_PROCESSOR_INFORMATION\[[0-9]+\]$/ { flush(); idx++; next }
  /^\t\.ProcessorMask:\t0x[0-9A-F]+\t\/\/-?[0-9]+$/ {
    n++; hex = substr($0, index($0, "0x") + 2, 16); bits = 0
    for (i = 1; i <= 16; i++) { d = index("0123456789ABCDEF", substr(hex, i, 1)) - 1
      for (b = 0; b < 4; b++) { bits += d % 2; d = int(d / 2) } }
    next }
  /^\t\.Relationship:\t-?[0-9]+\t\/\/Relation[A-Za-z]+$/ { n++; split($0, f, "\t"); rel = f[3]; next }
  /^\t\.Reserved\[[01]\]:\t\/\/0x[0-9A-F]+\t-?[0-9]+$/ { n++; next }
  /^\t\.Cache\.Level:\t[0-9]+$/ { n++; split($0, f, "\t"); level = f[3]; next }
  /^\t\.Cache\.(Associativity|LineSize|Size):\t0x[0-9A-F]+\t\/\/[0-9]+$/ { n++; next }
  /^\t\.Cache\.Type:\t-?[0-9]+\t\/\/Cache[A-Za-z]+$/ { n++; next }
  /^$/ { flush(); summary = 1; next }
  summary && /^Number of NUMA nodes: / { if ($5 != nodes + 0) { print "NUMA nodes " $5 " vs " nodes; bad = 1 } }
  summary && /^Number of physical processor packages: / { if ($6 != packages + 0) { print "packages"; bad = 1 } }
  summary && /^Number of processor cores: / { if ($5 != cores + 0) { print "cores"; bad = 1 } }
  summary && /^Number of logical processors: / { if ($5 != lps + 0) { print "logical processors"; bad = 1 } }
  summary && /^Number of processor L1\/L2\/L3 caches: / {
    if ($6 != (caches[1] + 0) "/" (caches[2] + 0) "/" (caches[3] + 0)) { print "caches"; bad = 1 } }
  !summary && !/^(SYSTEM|\t)/ { print "unexpected line: " $0; bad = 1 }
  END { if (!summary) { print "no summary"; bad = 1 } exit bad }' >"$work/parse" || fail "the report does not parse: $(head -5 "$work/parse")"

"$native" >"$work/native"
if ! diff <(records "$work/file") <(records "$work/native") >"$work/records.diff"; then
  fail "records differ from the native build's (< Windows, > native):"$'\n'"$(head -40 "$work/records.diff")"
fi
if ! diff <(summary "$work/file") <(summary "$work/native") >"$work/summary.diff"; then
  fail "summary differs from the native build's:"$'\n'"$(cat "$work/summary.diff")"
fi

if [ "$failures" -ne 0 ]; then
  exit 1
fi
echo "cputopo.exe: $(records "$work/file" | wc -l) records, the same bytes to a file, a pipe and with arguments, as the native build; exit code 0 to closed, full and abandoned outputs"
