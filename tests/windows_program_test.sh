#!/usr/bin/env bash
# cputopo.exe run under an emulator (Wine) as a user would run it: its exit code, the silence of
# its standard error, the same bytes to a file, to a pipe and with arguments, a report that
# holds together, and the records and summary of the native program on the same machine.
# The resources it carries are read back from the file, and the Windows build of the report
# checker, run under the emulator too, judges the report as it will on Windows.
# Usage: windows_program_test.sh PROGRAM.exe VERSION NATIVE_PROGRAM NATIVE_REPORT_CHECK
#        REPORT_CHECK.exe EMULATOR...
set -u
exe=$1
version=$2
native=$3
check=$4
windows_check=$5
shift 5
emulator=("$@")

for tool in "$native" "$check"; do
  if [ ! -x "$tool" ]; then
    echo "FAIL: no native $tool to compare with and check by"
    exit 1
  fi
done
# shellcheck source=tests/shell_test.sh
source "$(dirname "${BASH_SOURCE[0]}")/shell_test.sh"

# Standalone, and the query found at run time: only DLLs every Windows has, the query not among
# the imports.
if command -v x86_64-w64-mingw32-objdump >/dev/null; then
  x86_64-w64-mingw32-objdump -p "$exe" >"$work/headers"
  dlls=$(sed -n 's/^\tDLL Name: //p' "$work/headers" | sort | tr '\n' ' ')
  [ "$dlls" = "KERNEL32.dll msvcrt.dll " ] ||
    fail "imports DLLs other than KERNEL32.dll and msvcrt.dll: $dlls"
  grep -q 'GetLogicalProcessorInformation' "$work/headers" &&
    fail "imports GetLogicalProcessorInformation"
fi

# The version resource, from the project's one version, and the manifest: run as the invoker,
# on Windows 10 and 11.
if command -v x86_64-w64-mingw32-windres >/dev/null; then
  x86_64-w64-mingw32-windres -i "$exe" -O rc >"$work/resources" 2>&1 ||
    fail "its resources cannot be read: $(head -c 300 "$work/resources")"
  IFS=. read -r major minor patch <<<"$version"
  for line in "FILEVERSION $major, $minor, $patch, 0" "PRODUCTVERSION $major, $minor, $patch, 0" \
      "VALUE \"FileVersion\", \"$version\"" "VALUE \"ProductVersion\", \"$version\"" \
      "VALUE \"ProductName\", \"cputopo\"" "VALUE \"OriginalFilename\", \"cputopo.exe\"" \
      'level=""asInvoker""' '{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}'; do
    grep -qF -- "$line" "$work/resources" || fail "its resources lack $line"
  done
  levels=$(grep -c 'requestedExecutionLevel' "$work/resources")
  [ "$levels" = 1 ] || fail "its manifest asks for $levels execution levels"
  # The manifest's text put back together from the resource's strings; its identity, which
  # Windows requires, with the version resource's four-part version.
  sed -n '/^1 24 /,/^END$/s/^ *"\(.*\)"$/\1/p' "$work/resources" | sed 's/""/"/g; s/\\n$//' |
    tr '\n' ' ' >"$work/manifest"
  identities=$(grep -o '<assemblyIdentity [^>]*>' "$work/manifest")
  if [ "$(grep -c . <<<"$identities")" != 1 ]; then
    fail "its manifest has not one identity but: $identities"
  else
    for attribute in 'type="win32"' 'name="cputopo"' "version=\"$version.0\"" \
        'processorArchitecture="amd64"'; do
      grep -qF -- " $attribute" <<<"$identities" ||
        fail "its manifest's identity lacks $attribute: $identities"
    done
  fi
else
  fail "no x86_64-w64-mingw32-windres to read its resources with"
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

# The records, one line each with the index line dropped, sorted; then the summary as printed.
# A core record defines only its flags byte in the union; Wine keeps a core number of its own in
# bytes 24 to 31, so a core's Reserved[1] is left out of the comparison.
records() {
  tr -d '\r' <"$1" | awk '
    /^SYSTEM_LOGICAL_PROCESSOR_INFORMATION\[[0-9]+\]$/ {
      if (r != "") print r
      r = "rec"; core = 0; next
    }
    /^$/ { if (r != "") print r; r = ""; exit }
    /^\t\.Relationship:\t0\t/ { core = 1 }
    core && /^\t\.Reserved\[1\]:/ { next }
    { r = r "|" $0 }' | sort
}
summary() { tr -d '\r' <"$1" | sed -n '/^GetLogicalProcessorInformation results:$/,$p'; }

# Every line ends in CR LF; the report holds together, as the native build's checker of reports
# judges it and as its Windows build does, on the bytes as they are.
if LC_ALL=C grep -q $'[^\r]$\|^$' "$work/file" ||
    [ "$(tail -c 2 "$work/file" | od -An -tx1 | tr -d ' ')" != 0d0a ]; then
  fail "a line does not end in CR LF"
fi
"$check" <"$work/file" >"$work/parse" ||
  fail "the report does not hold together: $(cat "$work/parse")"
"${emulator[@]}" "$windows_check" <"$work/file" >"$work/windows-parse" 2>&1 ||
  fail "the Windows checker rejects the report: $(head -c 300 "$work/windows-parse")"

"$native" >"$work/native"
if ! diff <(records "$work/file") <(records "$work/native") >"$work/records.diff"; then
  fail "records differ from the native build's (< Windows, > native):"$'\n'"$(
    head -40 "$work/records.diff")"
fi
if ! diff <(summary "$work/file") <(summary "$work/native") >"$work/summary.diff"; then
  fail "summary differs from the native build's:"$'\n'"$(cat "$work/summary.diff")"
fi

if [ "$failures" -ne 0 ]; then
  exit 1
fi
echo "cputopo.exe $version: its version resource and manifest, with its identity;" \
  "$(records "$work/file" | wc -l) records, CR LF, the same bytes to a file, a pipe and with" \
  "arguments, as the native build, accepted by both checkers; exit code 0 to closed, full and" \
  "abandoned outputs"
