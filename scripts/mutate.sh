#!/usr/bin/env bash
# Measures the test suite by mutation: applies each fault of scripts/mutations alone, rebuilds
# the native program and its tests in build/mutate, runs the suite, and prints whether the
# suite killed the fault (some test failed) or let it survive, then the rate. A fault whose text
# is no longer found exactly once in its file no longer applies: it is named so and not counted;
# nor are the faults marked equivalent, which no tree or output could show. The source tree is
# put back after each fault, and on any exit.
# Usage: scripts/mutate.sh [PATTERN]   (only the faults whose file or description matches)
set -euo pipefail
cd "$(dirname "$0")/.."
filter=${1:-}
build=build/mutate
jobs=$(nproc)
catalogue=scripts/mutations
# the faults may leave a parameter unused: warnings are not errors here
cmake --preset native -B "$build" -DCMAKE_COMPILE_WARNING_AS_ERROR=OFF >/dev/null
cmake --build "$build" --parallel "$jobs" >/dev/null

# The catalogue as records of file, what, from, to and why equivalent, NUL-separated.
entries() {
  perl -ne '
    BEGIN { $/ = ""; }
    next unless /^file: /m;
    my %e = map { /^(\w+): ?(.*)$/ ? ($1, $2) : () } split /\n/;
    print join("\0", @e{qw(file what from to equivalent)}), "\0";
  ' "$catalogue"
}

# How often `from` stands in `file`.
occurrences() {
  FROM=$2 perl -0777 -ne '(my $f = $ENV{FROM}) =~ s/\\n/\n/g; my $n = () = /\Q$f\E/g; print $n' "$1"
}

apply() {
  FROM=$2 TO=$3 perl -0777 -pi -e '
    (my $f = $ENV{FROM}) =~ s/\\n/\n/g; (my $t = $ENV{TO}) =~ s/\\n/\n/g; s/\Q$f\E/$t/' "$1"
}

saved=""
restore() { [ -z "$saved" ] || { cp "$saved" "$current"; rm -f "$saved"; saved=""; }; }
trap restore EXIT

killed=0 survived=0 stale=0 equivalent=0 stillborn=0
survivors=()
while IFS= read -r -d '' file && IFS= read -r -d '' what && IFS= read -r -d '' from &&
      IFS= read -r -d '' to && IFS= read -r -d '' why; do
  [[ -z $filter || $file == *$filter* || $what == *$filter* ]] || continue
  label="$file: $what"
  if [ -n "$why" ]; then
    echo "equivalent  $label ($why)"
    equivalent=$((equivalent + 1))
    continue
  fi
  if [ ! -f "$file" ] || [ "$(occurrences "$file" "$from")" != 1 ]; then
    echo "stale       $label (its text is not found once: keep the catalogue current)"
    stale=$((stale + 1))
    continue
  fi
  current=$file
  saved=$(mktemp)
  cp "$file" "$saved"
  apply "$file" "$from" "$to"
  if ! cmake --build "$build" --parallel "$jobs" >"$build/mutant-build.log" 2>&1; then
    echo "no build    $label"
    stillborn=$((stillborn + 1))
  elif ctest --test-dir "$build" --parallel "$jobs" --stop-on-failure --timeout 60 \
      >"$build/mutant-tests.log" 2>&1; then
    echo "SURVIVED    $label"
    survived=$((survived + 1))
    survivors+=("$label")
  else
    echo "killed      $label ($(grep -m1 -E '\*\*\*(Failed|Timeout)|Exception' "$build/mutant-tests.log" |
                              sed -E 's/^ *[0-9]+\/[0-9]+ Test +#[0-9]+: ([^ ]+).*/\1/'))"
    killed=$((killed + 1))
  fi
  restore
done < <(entries)
cmake --build "$build" --parallel "$jobs" >/dev/null  # the tree as it is again

counted=$((killed + survived))
echo
echo "$killed killed, $survived survived of $counted faults" \
     "($equivalent equivalent, $stale no longer applying, $stillborn not building)"
[ "$counted" = 0 ] || echo "mutation score: $((100 * killed / counted))%"
for label in "${survivors[@]+"${survivors[@]}"}"; do
  echo "survived: $label"
done
