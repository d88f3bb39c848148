#!/usr/bin/env bash
# Wine as the Windows build's emulator, in a prefix of the build's own, so that what a program
# writes to standard error is the program's alone, in any environment, `env -i` among them. Wine
# speaks on its own at three moments, none of which is the program's: the first run in a prefix
# makes it and says so ("wine: created the configuration directory ..."); a run after Wine itself
# changed version updates it and says so; and the desktop process that Wine starts in a session once
# a program needs it (Command Prompt does) loads a display driver, Wayland's or X11's, whose
# libraries write their own complaints (Wayland's "XDG_RUNTIME_DIR is invalid or not set in the
# environment") to the standard error of the session's first program, whichever it is. So the prefix
# is made, or updated, here first, one run at a time, with what Wine says of it kept in
# PREFIX/cputopo-setup.log, and it is given no display driver at all: nothing run here draws a
# window. PREFIX/cputopo-ready holds the version of Wine the prefix was made ready for. Wine never
# sees TMPDIR, on which Wine 10 aborts, and runs with no debug channel.
# Usage: scripts/wine.sh PREFIX [PROGRAM [ARGUMENT...]]   with no program, only the prefix
set -euo pipefail
wine=/usr/lib/wine/wine64
prefix=$1
shift
unset TMPDIR
export WINEPREFIX=$prefix WINEDEBUG=-all

ready=$prefix/cputopo-ready log=$prefix/cputopo-setup.log
version=$("$wine" --version)
if [ "$(cat "$ready" 2>/dev/null)" != "$version" ]; then
  mkdir -p "$prefix"
  exec {lock}>"$prefix.lock"
  flock "$lock"  # held by this run alone: Wine's own processes, which outlive it, never get it
  if [ "$(cat "$ready" 2>/dev/null)" != "$version" ]; then
    if ! { "$wine" wineboot --init &&
           "$wine" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f; } \
           >"$log" 2>&1 </dev/null {lock}>&-; then
      echo "scripts/wine.sh: the Wine prefix $prefix could not be made ready; Wine said:" >&2
      tail -n 20 "$log" >&2
      exit 125
    fi
    echo "$version" >"$ready"
  fi
  exec {lock}>&-
fi
[ $# = 0 ] || exec "$wine" "$@"
