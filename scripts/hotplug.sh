#!/usr/bin/env bash
# Run by hand, as root, on a real kernel: takes one CPU offline and online again through its
# online file, pausing PACE ms after each write (each write itself lasts as long as the kernel
# takes to move the CPU), while the program runs RUNS times, and counts the reports that are
# neither the machine with the CPU nor the machine without it nor Error 1237. The machine is
# changed while it runs, so this is no test of the suite; the CPU is put back online at exit,
# however the script ends.
# Usage: scripts/hotplug.sh [PROGRAM] [RUNS] [CPU] [PACE]   (default build/native/cputopo 1000,
#        the highest CPU, a pause of 5 to 10 ms; never CPU 0, which many kernels cannot take
#        offline)
set -euo pipefail
program=${1:-build/native/cputopo}
runs=${2:-1000}
cpu=${3:-$(printf '%s\n' /sys/devices/system/cpu/cpu[0-9]* | sed 's/.*cpu//' | sort -n | tail -1)}
pace=${4:-}
online=/sys/devices/system/cpu/cpu$cpu/online

[ "$(id -u)" = 0 ] || { echo "FAILED: taking a CPU offline needs root" >&2; exit 1; }
[ "$cpu" != 0 ] || { echo "FAILED: CPU 0 is not one to take offline" >&2; exit 1; }
[ -x "$program" ] || { echo "FAILED: no program at $program" >&2; exit 1; }
[[ -z $pace || ($pace =~ ^[1-9][0-9]*$ && $pace -le 999) ]] ||
  { echo "FAILED: the pace is a number of milliseconds from 1 to 999" >&2; exit 1; }
[ -w "$online" ] ||
  { echo "FAILED: $online cannot be written: this CPU cannot go offline" >&2; exit 1; }

work=$(mktemp -d)
toggler=""
restore() {
  if [ -n "$toggler" ]; then
    kill "$toggler" 2>/dev/null || true
    wait "$toggler" 2>/dev/null || true
  fi
  echo 1 >"$online" 2>/dev/null || echo "could not bring CPU $cpu back: write 1 to $online" >&2
  rm -rf "$work"
}
trap restore EXIT
trap 'exit 130' INT TERM

# The two machines, each read while the CPU stays as it is.
echo 1 >"$online"
"$program" >"$work/with" || { echo "FAILED: the program fails with CPU $cpu online" >&2; exit 1; }
echo 0 >"$online" || { echo "FAILED: the kernel refuses to take CPU $cpu offline" >&2; exit 1; }
"$program" >"$work/without" || { echo "FAILED: the program fails without CPU $cpu" >&2; exit 1; }
echo 1 >"$online"
cmp -s "$work/with" "$work/without" && { echo "FAILED: CPU $cpu changes no report" >&2; exit 1; }
printf '\r\nError 1237\r\n' >"$work/retry"

pause() {
  if [ -n "$pace" ]; then
    sleep "$(printf '0.%03d' "$pace")"
  else
    sleep "0.00$((RANDOM % 6 + 5))"
  fi
}
toggle() {
  while :; do
    echo 0 >"$online" 2>/dev/null || true
    pause
    echo 1 >"$online" 2>/dev/null || true
    pause
  done
}
toggle &
toggler=$!
SECONDS=0

with=0 without=0 retry=0 mixed=0
for ((run = 1; run <= runs; run++)); do
  "$program" >"$work/report" 2>&1 || true
  if cmp -s "$work/report" "$work/with"; then
    with=$((with + 1))
  elif cmp -s "$work/report" "$work/without"; then
    without=$((without + 1))
  elif cmp -s "$work/report" "$work/retry"; then
    retry=$((retry + 1))
  else
    mixed=$((mixed + 1))
    [ -e "$work/first-mixed" ] || cp "$work/report" "$work/first-mixed"
  fi
done

echo "CPU $cpu toggled (${pace:-5 to 10} ms between toggles), $runs runs of $program in" \
  "${SECONDS}s: $with with it, $without without it, $retry Error 1237, $mixed neither"
if [ "$mixed" -gt 0 ]; then
  echo "the first report that was neither, beside the machine with the CPU:"
  diff "$work/with" "$work/first-mixed" | tr -d '\r' || true
fi
[ "$mixed" -eq 0 ]
