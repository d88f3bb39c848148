#!/usr/bin/env bash
# The emulator (scripts/wine.sh) leaves a program's standard error to the program, from an empty
# environment but for a TMPDIR, which Wine 10 aborts on: in a prefix that does not exist yet,
# where several runs side by side wait for the one that makes it, and in a later Wine session,
# whose first programs start Wine's desktop process again. cputopo.exe says nothing there and
# prints its whole report; Command Prompt's own words to standard error arrive as written.
# Usage: windows_fresh_prefix_test.sh WINE.sh PROGRAM.exe
set -u
wine_sh=$1
exe=$2
# shellcheck source=tests/shell_test.sh
source "$(dirname "${BASH_SOURCE[0]}")/shell_test.sh"
prefix=$work/prefix
# Wine's server, asked to end the session, with no TMPDIR either.
wineserver() { env -u TMPDIR WINEPREFIX="$prefix" /usr/lib/wine/wineserver "$@" 2>/dev/null; }
trap 'wineserver -k; rm -rf "$work"' EXIT

# Runs the emulator as NAME, in the background: its output, standard error and exit code in
# NAME.out, NAME.err and NAME.code.
start() {
  local name=$1
  shift
  (env -i TMPDIR="$work" "$BASH" "$wine_sh" "$prefix" "$@" >"$work/$name.out" 2>"$work/$name.err"
   echo $? >"$work/$name.code") &
}

# The runs of one session: three of the program and Command Prompt, side by side.
session() {
  local at=$1 run
  for run in 1 2 3; do
    start "$at-program-$run" "$exe"
  done
  start "$at-cmd" cmd /c "echo own words>&2"
  wait
  for run in 1 2 3; do
    run=$at-program-$run
    [ "$(cat "$work/$run.code")" = 0 ] || fail "$run: exit code $(cat "$work/$run.code")"
    [ -s "$work/$run.err" ] && fail "standard error of $run: $(head -c 300 "$work/$run.err")"
    # the report whole, from its first record to the summary's last line, whatever the machine
    if [ "$(head -n 1 "$work/$run.out")" != $'SYSTEM_LOGICAL_PROCESSOR_INFORMATION[0]\r' ] ||
       [[ $(tail -n 1 "$work/$run.out") != "Number of processor L1/L2/L3 caches: "*$'\r' ]]; then
      fail "$run printed no whole report:" \
        "$(head -c 100 "$work/$run.out") ... $(tail -c 100 "$work/$run.out")"
    fi
  done
  [ "$(cat "$work/$at-cmd.err")" = $'own words\r' ] ||
    fail "$at's Command Prompt wrote \"own words\" to standard error, which holds:" \
      "$(head -c 300 "$work/$at-cmd.err")"
}

session first
wineserver -k
wineserver -w
[ -f "$prefix/system.reg" ] || fail "no prefix was made in $prefix"
session later

if [ "$failures" -ne 0 ]; then
  exit 1
fi
echo "a fresh prefix and a later session: nothing but the programs' own words on standard error"
