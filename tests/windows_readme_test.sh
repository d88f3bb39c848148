#!/usr/bin/env bash
# The commands of the Windows program's README.txt, each as its shell runs it: those that
# Command Prompt runs, also from PowerShell with cmd /c, are run by the emulator's (Wine's)
# cmd.exe in a folder that holds cputopo.exe, and give the report; none names the program bare,
# which PowerShell refuses (it runs nothing from the current folder without .\). PowerShell's own
# commands, its cmdlets and variables, cannot run under the emulator; they are held to the same
# naming.
# Usage: windows_readme_test.sh README.txt PROGRAM.exe EMULATOR...
set -u
readme=$(realpath "$1")
exe=$2
shift 2
emulator=("$@")
# shellcheck source=tests/shell_test.sh
source "$(dirname "${BASH_SOURCE[0]}")/shell_test.sh"

cp "$exe" "$work/cputopo.exe"
cd "$work" || exit 1
"${emulator[@]}" cputopo.exe >"$work/report" 2>/dev/null || fail "exit code $? to a file"

# A command is a line indented by four spaces.
sed -n 's/^    \(.*[^[:space:]]\)[[:space:]]*$/\1/p' "$readme" >"$work/commands"
[ -s "$work/commands" ] || fail "no commands in $readme"
ran=0
while IFS= read -r command; do
  case $command in
    cputopo.exe*) fail "PowerShell refuses \"$command\": the program is named without .\\" ;;
  esac
  # PowerShell's: a cmdlet (Verb-Noun) or a variable.
  if [[ $command =~ ^(\$|[A-Z][a-z]+-[A-Z]) ]]; then
    continue
  fi
  # PowerShell starting Command Prompt passes it the quoted command as one argument.
  inner=$command
  if [[ $command =~ ^cmd\ /c\ \"(.*)\"$ ]]; then
    inner=${BASH_REMATCH[1]}
  fi
  rm -f topology.txt
  "${emulator[@]}" cmd /c "$inner" >"$work/out" 2>"$work/err" </dev/null
  code=$?
  [ -f topology.txt ] && mv topology.txt "$work/out"
  if [ "$code" -ne 0 ] || ! cmp -s "$work/out" "$work/report"; then
    fail "\"$command\" in Command Prompt: exit code $code, $(wc -c <"$work/out") bytes of" \
      "$(wc -c <"$work/report"); $(head -c 200 "$work/err")"
  fi
  ran=$((ran + 1))
done <"$work/commands"
[ "$ran" -gt 0 ] || fail "no command of $readme runs in Command Prompt"

if [ "$failures" -ne 0 ]; then
  exit 1
fi
echo "$(wc -l <"$work/commands") commands in README.txt, none refused by PowerShell;" \
  "$ran run in Command Prompt, each giving the report"
