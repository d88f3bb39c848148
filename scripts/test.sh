#!/usr/bin/env bash
# Builds cputopo and runs every test, stage by stage, as the table scripts/stages lists them, each
# by its command: a workflow preset or a script of its own. Run as root, the package of each tool
# or file that a stage lacks is installed with apt-get. A stage that still cannot run says why
# and is skipped; under CI=true that fails it instead, except for the unavoidable skips listed in
# scripts/unavoidable-skips. A failed stage does not stop the run. It ends with each stage's
# outcome and time, and a failed or skipped one's reason, then the line "N passed, N failed"
# (", N skipped" where there were skips), and exits 0 exactly when no stage failed.
# Usage: scripts/test.sh [STAGE...]   only these stages, and those they need first
#        scripts/test.sh --list       the table, with each stage's last measured time
# A stage named on the command line keeps its build folders, to be used or run again; the others
# are removed once no later stage of the run needs them, unless CPUTOPO_KEEP_BUILDS=1 keeps all.
# CI=true and CPUTOPO_KEEP_BUILDS are the variables that steer it.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 2
source scripts/skips.sh
source scripts/project.sh
llvm=$(llvm_version) || exit 2
jobs=$(nproc)
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$jobs}
export CTEST_PARALLEL_LEVEL=${CTEST_PARALLEL_LEVEL:-$jobs}
times_file=build/stage-times

# --- the table ---------------------------------------------------------------------------------

# A cell of the table without the spaces around it; "-" is an empty cell.
cell() {
  local text=$1
  text=${text#"${text%%[![:space:]]*}"}
  text=${text%"${text##*[![:space:]]}"}
  [ "$text" = - ] || echo "$text"
}

stages=()
declare -A needs root tools builds command does
while IFS='|' read -r name need privileged tool build run purpose; do
  name=$(cell "$name")
  [[ -z $name || $name == \#* ]] && continue
  stages+=("$name")
  needs[$name]=$(cell "$need")
  root[$name]=$(cell "$privileged")
  tools[$name]=$(cell "${tool//@LLVM@/$llvm}")
  builds[$name]=$(cell "$build")
  command[$name]=$(cell "$run")
  does[$name]=$(cell "$purpose")
done <scripts/stages

# --- running them ------------------------------------------------------------------------------

# A tool that can run: bash's `command -v` also names a file it found but cannot execute.
have_tool() {
  local path
  path=$(command -v "$1") && [ -f "$path" ] && [ -x "$path" ]
}

# Whether a stage's tool, or its file where it begins with "/" (a pattern), is here.
present() {
  case $1 in
    /*) compgen -G "$1" >/dev/null ;;
    *) have_tool "$1" ;;
  esac
}

# The stage's tools and files that are not here, with their packages: TOOL:PACKAGE a line.
missing() {
  local need
  for need in ${tools[$1]}; do
    present "${need%:*}" || echo "$need"
  done
}

# The packages of TOOL:PACKAGE lines, each once, on one line.
packages_of() {
  sed 's/.*://' | awk '!seen[$0]++' | paste -sd ' '
}

# The tools of TOOL:PACKAGE lines, on one line.
tools_of() {
  sed 's/:[^:]*$//' | paste -sd ' '
}

# Installs, as root, the package of each tool or file of the stage that is missing, one package
# at a time, so that one that apt refuses keeps none of the others out. apt waits for a lock that
# another apt holds. What apt said of a package it refused goes to the file $apt_refused.
install_for() {
  local wanted package
  wanted=$(missing "$1" | packages_of)
  [ -n "$wanted" ] && [ "$(id -u)" = 0 ] && have_tool apt-get || return 0
  export DEBIAN_FRONTEND=noninteractive
  if [ -z "${apt_updated:-}" ]; then
    apt_updated=1
    apt-get -o DPkg::Lock::Timeout=600 update || echo "apt-get update failed" >>"$apt_refused"
  fi
  for package in $wanted; do
    apt-get -o DPkg::Lock::Timeout=600 install -y --no-install-recommends "$package" 2>&1 |
      tee "$stage_log"
    [ "${PIPESTATUS[0]}" = 0 ] ||
      echo "apt-get refused $package: $(apt_words "$stage_log")" >>"$apt_refused"
  done
}

# What apt said in LOG of a refusal, on one line: its errors and the unmet dependencies it names.
apt_words() {
  local words
  words=$(grep -E '^E: |^ *([^ ]+ : )?(Pre-?Depends|Depends|Conflicts|Breaks): ' "$1" |
          sed 's/^ *//' | paste -sd ';' | sed 's/;/; /g')
  echo "${words:-$(tail -1 "$1")}"
}

# The first reason that a stage's LOG gives for its failure: a "FAILED: " line, or the tests that
# CTest names as failed, whichever comes first.
first_failure() {
  awk '
    /^FAILED: / && !inside { sub(/^FAILED: /, ""); print; exit }
    /^The following tests FAILED:$/ { inside = 1; next }
    inside && /^\t/ {
      sub(/^\t *[0-9]+ - /, ""); sub(/ \([^)]*\)$/, "")
      names = names sep $0; sep = ", "; next
    }
    inside { exit }
    END { if (names != "") print "tests failed: " names }' "$1"
}

# TEXT cut to about a closing line's width.
shortened() {
  if [ "${#1}" -le 150 ]; then
    echo "$1"
  else
    echo "${1:0:147}..."
  fi
}

declare -A outcome seconds why keep
skip_reason=$(mktemp) stage_note=$(mktemp) apt_refused=$(mktemp) stage_log=$(mktemp)
trap 'rm -f "$skip_reason" "$stage_note" "$apt_refused" "$stage_log"' EXIT
# where a stage's command leaves why it skipped, and a note on how it passed (scripts/skips.sh)
export CPUTOPO_STAGE_SKIP=$skip_reason CPUTOPO_STAGE_NOTE=$stage_note

# Marks STAGE skipped for WHY, or failed where CI allows no such skip.
skipped() {
  local stage=$1
  why[$stage]=$2
  if skip "$stage" stage "$2"; then
    outcome[$stage]=skipped
  else
    outcome[$stage]=failed
  fi
}

run_stage() {
  local stage=$1 need lacking reason status
  echo
  echo "=== $stage"
  for need in ${needs[$stage]}; do
    if [ "${outcome[$need]:-}" != passed ]; then
      skipped "$stage" "needs the $need stage first, which did not pass"
      return
    fi
  done
  if [ "${root[$stage]}" = yes ] && [ "$(id -u)" != 0 ]; then
    skipped "$stage" "needs root"
    return
  fi
  : >"$apt_refused"
  install_for "$stage"
  lacking=$(missing "$stage")
  if [ -n "$lacking" ]; then
    reason="needs $(tools_of <<<"$lacking")"
    reason+=" (Debian: $(packages_of <<<"$lacking"))"
    [ ! -s "$apt_refused" ] || reason+="; $(paste -sd ' ' "$apt_refused")"
    skipped "$stage" "$reason"
    return
  fi
  : >"$skip_reason"
  : >"$stage_note"
  # shellcheck disable=SC2086 # the command's words
  ${command[$stage]} 2>&1 | tee "$stage_log"
  status=${PIPESTATUS[0]}
  if [ "$status" = 77 ] && [ -s "$skip_reason" ]; then
    skipped "$stage" "$(cat "$skip_reason")"
  elif [ "$status" = 0 ]; then
    outcome[$stage]=passed
    [ ! -s "$stage_note" ] || why[$stage]=$(cat "$stage_note")
  else
    outcome[$stage]=failed
    why[$stage]=$(first_failure "$stage_log")
    why[$stage]=${why[$stage]:-exit code $status}
  fi
}

# Removes the build folders of the stages up to the INDEX-th selected one that no stage still to
# come needs.
remove_builds() {
  local index=$1 stage after
  for stage in "${selected[@]:0:$((index + 1))}"; do
    for after in "${selected[@]:$((index + 1))}"; do
      [[ " ${needs[$after]} " == *" $stage "* ]] && continue 2
    done
    [ -z "${keep[$stage]:-}" ] || continue
    # shellcheck disable=SC2086 # a list of folders
    [ -z "${builds[$stage]}" ] || rm -rf ${builds[$stage]}
  done
}

list_stages() {
  printf '%-15s %-7s %-5s %-14s %s\n' stage needs root "last run" \
    "what it does; tools (Debian packages)"
  local stage last
  for stage in "${stages[@]}"; do
    last=$(awk -F'\t' -v s="$stage" '$1 == s { t = $2 "s " $3 } END { print t }' \
             "$times_file" 2>/dev/null)
    printf '%-15s %-7s %-5s %-14s %s\n' "$stage" "${needs[$stage]:--}" "${root[$stage]}" \
      "${last:-never}" "${does[$stage]}"
    # shellcheck disable=SC2001 # each tool and its package in brackets: no expansion can do that
    printf '%44s %s\n' "" "$(sed 's/:\([^ ]*\)/ (\1)/g' <<<"${tools[$stage]}")"
  done
}

# The stages asked for, with those they need, in the table's order.
select_stages() {
  local -A wanted=()
  local stage need added=1
  for stage in "$@"; do
    [ -n "${command[$stage]:-}" ] || { echo "no stage $stage; scripts/test.sh --list" >&2; exit 2; }
    wanted[$stage]=1
  done
  while [ "$added" = 1 ]; do
    added=0
    for stage in "${!wanted[@]}"; do
      for need in ${needs[$stage]}; do
        [ -n "${wanted[$need]:-}" ] || { wanted[$need]=1; added=1; }
      done
    done
  done
  for stage in "${stages[@]}"; do
    [ -z "${wanted[$stage]:-}" ] || echo "$stage"
  done
}

if [ "${1:-}" = --list ]; then
  list_stages
  exit 0
fi
if [ $# -gt 0 ]; then
  mapfile -t selected < <(select_stages "$@")
  [ ${#selected[@]} -gt 0 ] || exit 2
  for stage in "$@"; do
    keep[$stage]=1
  done
else
  selected=("${stages[@]}")
fi

mkdir -p build
for i in "${!selected[@]}"; do
  stage=${selected[$i]}
  start=$SECONDS
  run_stage "$stage"
  seconds[$stage]=$((SECONDS - start))
  # the stage, its seconds and outcome, when it ended, and build/'s megabytes then, with its
  # build folders still there
  printf '%s\t%s\t%s\t%s\t%s\n' "$stage" "${seconds[$stage]}" "${outcome[$stage]}" \
    "$(date -u +%Y-%m-%dT%H:%M:%SZ)" "$(du -sxm build 2>/dev/null | cut -f1)" >>"$times_file"
  if [ "${CPUTOPO_KEEP_BUILDS:-}" != 1 ]; then
    remove_builds "$i"
  fi
done

passed=0 failed=0 skips=0
echo
echo "Stages:"
for stage in "${selected[@]}"; do
  case ${outcome[$stage]} in
    passed) passed=$((passed + 1)) ;;
    failed) failed=$((failed + 1)) ;;
    skipped) skips=$((skips + 1)) ;;
  esac
  printf '  %-15s %-8s %6ss%s\n' "$stage" "${outcome[$stage]}" "${seconds[$stage]}" \
    "${why[$stage]:+  ($(shortened "${why[$stage]}"))}"
done
summary="$passed passed, $failed failed"
[ "$skips" = 0 ] || summary+=", $skips skipped"
echo "$summary"
[ "$failed" = 0 ]
