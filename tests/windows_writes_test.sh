#!/usr/bin/env bash
# cputopo.exe's writes themselves, under an emulator (Wine), as its relay trace of WriteFile shows
# them: to a file and to a pipe the report leaves in blocks of 4096 bytes of text, to NUL and to a
# console one write per print. Then its standard output as the write end of a full non-blocking
# pipe, read slowly: the report arrives whole, and a reader that closes the pipe ends the wait.
# Usage: windows_writes_test.sh PROGRAM.exe SLOW_PIPE_READER.exe EMULATOR...
set -u
exe=$1
reader=$2
shift 2
emulator=("$@")
# shellcheck source=tests/shell_test.sh
source "$(dirname "${BASH_SOURCE[0]}")/shell_test.sh"

command -v script >/dev/null || fail "no script to give the emulator a terminal with"
for file in "$exe" "$reader"; do
  [ -f "$file" ] || fail "no $file"
done
[ "$failures" -eq 0 ] || exit 1
cp "$exe" "$work/cputopo.exe"
cp "$reader" "$work/slow_pipe_reader.exe"
cd "$work" || exit 1

# Only cputopo.exe's own process is traced: Command Prompt starts it with the trace asked for,
# after the emulator's own processes have started without it.
traced='set WINEDEBUG=+relay&& cputopo.exe'

# The byte counts of the WriteFile calls in a relay trace, in decimal, one a line.
write_sizes() {
  sed -n 's/^[0-9a-f]*:Call KERNEL32\.WriteFile([0-9a-f]*,[0-9a-f]*,\([0-9a-f]*\),.*/\1/p' "$1" |
    while read -r hex; do echo $((16#$hex)); done
}

# A list of write sizes, short: how many, and the first few.
sizes() { echo "$(wc -l <"$1") writes, of $(head -8 "$1" | paste -sd ' ') ... bytes"; }

"${emulator[@]}" cputopo.exe >"$work/report" 2>/dev/null || fail "exit code $? to a file"
# Blocks of 4096 bytes of the text before its line feeds became CR LF; and the prints, each line
# with its CR LF, an empty line going with the line that follows it.
perl -0777 -ne 's/\r//g; for (my $at = 0; $at < length; $at += 4096) {
  my $block = substr($_, $at, 4096); print length($block) + ($block =~ tr/\n//), "\n" }' \
  "$work/report" >"$work/blocks"
tr -d '\r' <"$work/report" |
  awk '{ pending += length($0) + 2 } $0 != "" { print pending; pending = 0 }' >"$work/prints"
[ "$(wc -l <"$work/blocks")" -gt 1 ] || fail "a report this short shows no block boundary"

"${emulator[@]}" cmd /c "$traced" >"$work/file" 2>"$work/file.trace"
"${emulator[@]}" cmd /c "$traced" 2>"$work/pipe.trace" | cat >"$work/pipe"
"${emulator[@]}" cmd /c "$traced > NUL" >/dev/null 2>"$work/nul.trace"
# A console: a terminal of its own for the emulator, which makes its console on it.
printf -v console '%q ' "${emulator[@]}" cmd /c "$traced"
printf -v console_trace '%q' "$work/console.trace"
script -qec "$console 2>$console_trace" /dev/null >"$work/console" </dev/null
for run in file:blocks pipe:blocks nul:prints console:prints; do
  output=${run%%:*}
  expected=${run#*:}
  write_sizes "$work/$output.trace" >"$work/$output.sizes"
  if ! cmp -s "$work/$output.sizes" "$work/$expected"; then
    fail "to $output, $(sizes "$work/$output.sizes");" \
      "$expected expected: $(sizes "$work/$expected")"
  fi
done
for output in file pipe; do
  cmp -s "$work/$output" "$work/report" || fail "the traced run to a $output gave other bytes"
done

# A 1 KiB pipe in PIPE_NOWAIT mode, read 256 bytes every 20 ms, is full for most of the run; in
# PIPE_WAIT mode the same pipe shows the reader and the harness at work.
for mode in wait nowait; do
  "${emulator[@]}" slow_pipe_reader.exe "$mode" all cputopo.exe >"$work/$mode" 2>"$work/$mode.err"
  code=$?
  if [ "$code" -ne 0 ] || [ -s "$work/$mode.err" ]; then
    fail "exit code $code through a slowly read $mode pipe: $(head -c 300 "$work/$mode.err")"
  fi
  cmp -s "$work/$mode" "$work/report" ||
    fail "through a slowly read $mode pipe," \
      "$(wc -c <"$work/$mode") of $(wc -c <"$work/report") bytes arrived"
done
# Traced, the same full pipe shows the waits: a write the pipe takes nothing of is tried again
# after a sleep, never at once and again without end.
"${emulator[@]}" slow_pipe_reader.exe nowait all "cmd /c $traced" >"$work/nowait.traced" \
  2>"$work/nowait.trace"
cmp -s "$work/nowait.traced" "$work/report" ||
  fail "traced through a slowly read nowait pipe, $(wc -c <"$work/nowait.traced") bytes arrived"
sleeps=$(grep -c '^[0-9a-f]*:Call KERNEL32\.Sleep(' "$work/nowait.trace")
[ "$sleeps" -gt 0 ] || fail "no sleep between the writes to a full nowait pipe"

# The reader takes one read and closes the pipe: the write fails, the program ends by itself.
"${emulator[@]}" slow_pipe_reader.exe nowait close cputopo.exe >"$work/closed" 2>"$work/closed.err"
code=$?
if [ "$code" -ne 0 ] || [ -s "$work/closed.err" ]; then
  fail "exit code $code after the reader closed the pipe: $(head -c 300 "$work/closed.err")"
fi
if [ ! -s "$work/closed" ] ||
   ! cmp -s "$work/closed" <(head -c "$(wc -c <"$work/closed")" "$work/report"); then
  fail "the reader that closed the pipe got no start of the report"
fi

if [ "$failures" -ne 0 ]; then
  exit 1
fi
echo "cputopo.exe: $(wc -l <"$work/blocks") writes to a file and to a pipe," \
  "$(wc -l <"$work/prints") to NUL and to a console; the whole report through a full" \
  "non-blocking pipe read slowly, with $sleeps sleeps, and an end when its reader closes it"
