#!/usr/bin/env bash
# Measures the test suite by mutation. Two sets of faults, each applied alone:
#  - the written catalogue, scripts/mutations: a fault's text replaces a text found once in its
#    file;
#  - mechanical mutants of the program files a change touched (those that differ from a base
#    revision, or every one with --all), one line changed each: a comparison swapped (< and <=,
#    > and >=, == and !=), a condition negated, a check removed (its condition made false), a
#    retry removed (a continue dropped), a constant off by one, a call's result ignored (the
#    call made, its test taken as passed).
# Each fault is built and tested in a copy of the source tree, in build/mutate/worker-N, several
# copies side by side; the source tree itself is never edited. A fault's tests stop at the first
# failure: killed. A fault that every test passes survived: it wants a test that kills it, or an
# entry in scripts/mutation-equivalents saying why no tree or output can tell it from the
# program (such entries are reported, never run or counted; so are the catalogue's own
# "equivalent:" entries). A catalogue fault whose text is not found once no longer applies; a
# fault that does not compile is not counted.
#
# Usage: scripts/mutate.sh [--catalogue | --generated] [--all | --base REV] [--windows]
#                          [--workers N] [--survivors | --resume] [--list] [PATTERN]
#   --catalogue   only the written faults        --generated   only the mechanical mutants
#   --all         mutants over every program file --base REV   over the files changed since REV
#                                                               (default main)
#   --windows     the Windows program's own files instead, built with the Windows preset and
#                 tested under Wine
#   --workers N   copies built and tested side by side (default 4, each with 8/N jobs)
#   --survivors   only the faults that survived when last run
#   --resume      only the faults not run yet: a pass stopped part way goes on
#   --list        print the faults, run nothing
#   PATTERN       only the faults whose file or description contains it
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

sets=both base=main scope=changed workers=4 onlySurvivors=no resume=no listOnly=no filter=""
preset=native
while [ $# -gt 0 ]; do
  case $1 in
    --catalogue) sets=catalogue ;;
    --generated) sets=generated ;;
    --all) scope=all ;;
    --base) base=$2; shift ;;
    --windows) preset=windows ;;
    --workers) workers=$2; shift ;;
    --survivors) onlySurvivors=yes ;;
    --resume) resume=yes ;;
    --list) listOnly=yes ;;
    -*) echo "unknown option $1" >&2; exit 2 ;;
    *) filter=$1 ;;
  esac
  shift
done
jobs=$(( 8 / workers > 0 ? 8 / workers : 1 ))
out=build/mutate
catalogue=scripts/mutations
equivalents=scripts/mutation-equivalents
mkdir -p "$out"

# The program's own files, as the preset builds them: the native build compiles all but
# platform/windows, which only the Windows preset compiles, its suite run under Wine.
program_files() {
  if [ "$preset" = windows ]; then
    find platform/windows -type f \( -name '*.cpp' -o -name '*.h' \) | LC_ALL=C sort
  else
    find driver topology report platform/linux platform/platform.h -type f \
         \( -name '*.cpp' -o -name '*.h' \) | LC_ALL=C sort
  fi
}

target_files() {
  if [ "$scope" = all ]; then
    program_files
  else
    comm -12 <(program_files) \
             <(git diff --name-only "$base" -- . | LC_ALL=C sort; git ls-files --others \
                 --exclude-standard | LC_ALL=C sort) | LC_ALL=C sort -u
  fi
}

# The faults as NUL-separated records: label, file, line (0: by its text), from, to, why
# equivalent ("" for none).
catalogue_faults() {
  PROGRAM_FILES=$(program_files) perl -ne '
    BEGIN { $/ = ""; %ours = map { $_ => 1 } split /\n/, $ENV{PROGRAM_FILES}; }
    next unless /^file: /m;
    my %e = map { /^(\w+): ?(.*)$/ ? ($1, $2) : () } split /\n/;
    next unless $ours{$e{file}};
    print join("\0", "$e{file}: $e{what}", $e{file}, 0, @e{qw(from to equivalent)}), "\0";
  ' "$catalogue"
}

# The mechanical mutants of the given files. Strings and comments are never changed; nor are
# preprocessor lines, nor the size of an array where it is declared. A comparison is an operator with a space on each side, as the code is
# formatted, which no template bracket has.
generated_faults() {
  EQUIVALENTS=$equivalents perl -e '
    use strict; use warnings;
    my %why;
    if (open my $e, "<", $ENV{EQUIVALENTS}) {
      local $/ = "";
      while (<$e>) {
        next unless /^file: /m;
        my %f = map { /^(\w+): ?(.*)$/ ? ($1, $2) : () } split /\n/;
        $why{join "\0", $f{file}, $f{line} // (), $f{from}, $f{to}} = $f{equivalent} // "";
      }
    }
    my $balanced = qr/(\((?:[^()]++|(?-1))*\))/;
    my %swap = ("<" => "<=", "<=" => "<", ">" => ">=", ">=" => ">", "==" => "!=", "!=" => "==");
    for my $file (@ARGV) {
      open my $in, "<", $file or die "$file: $!";
      my $n = 0;
      my $inComment = 0;
      while (my $line = <$in>) {
        ++$n;
        chomp $line;
        # a mask of the line: strings, characters and comments blanked, the rest as it is
        (my $code = $line) =~ s/"(?:[^"\\]|\\.)*"/"\x01" x length($&)/ge;
        $code =~ s/\x27(?:[^\x27\\]|\\.)+\x27/"\x01" x length($&)/ge;
        $code =~ s{//.*}{" " x length($&)}e;
        if ($inComment) {
          if ($code =~ m{\*/}) { substr($code, 0, $+[0]) = " " x $+[0]; $inComment = 0; }
          else { next; }
        }
        $code =~ s{/\*.*?\*/}{" " x length($&)}ge;
        if ($code =~ m{/\*}) { substr($code, $-[0]) = " " x (length($code) - $-[0]); $inComment = 1; }
        next if $code =~ /^\s*#/ || $code !~ /\S/;
        my @mutants;
        my $at = sub { my ($start, $length, $text, $kind) = @_;
                       my $m = $line; substr($m, $start, $length) = $text; push @mutants, [$kind, $m]; };
        while ($code =~ / (<=|>=|==|!=|<|>) /g) {
          $at->($-[1], length $1, $swap{$1}, "comparison swapped");
        }
        while ($code =~ /\b(if|while) $balanced/g) {
          my ($start, $length, $condition) = ($-[2], length $2, substr($line, $-[2] + 1, length($2) - 2));
          $at->($start, $length, "(!($condition))", "condition negated");
          $at->($start, $length, "(false)", "check removed") if $1 eq "if";
          if ($condition =~ /^(!?)((?:[\w:]+(?:\.|->))*[\w:]+$balanced)$/ && $2 !~ /^(?:static_cast|reinterpret_cast)\b/) {
            $at->($start, $length, "((static_cast<void>($2), " . ($1 ? "false" : "true") . "))",
                  "result ignored");
          }
        }
        while ($code =~ /\bcontinue;/g) {
          $at->($-[0], length "continue;", ";", "retry removed");
        }
        while ($code =~ /(?<![\w.])(0[xX][0-9a-fA-F]+|\d+)([uUlL]*)(?![\w.])/g) {
          next if substr($code, $+[0]) =~ /^\]\s*(?:[;={]|$)/;  # a buffer one larger holds the same
          my ($start, $length, $literal) = ($-[1], length $1, $1);
          my $value = $literal =~ /^0[xX]/ ? hex $literal : $literal;
          $at->($start, $length, $value + 1, "constant off by one");
        }
        for my $m (@mutants) {
          my ($kind, $to) = @$m;
          (my $from = $line) =~ s/^\s+//;
          (my $trimmed = $to) =~ s/^\s+//;
          my $why = $why{"$file\0$n\0$from\0$trimmed"} // $why{"$file\0$from\0$trimmed"} // "";
          print join("\0", "$file:$n: $kind: $trimmed", $file, $n, $line, $to, $why), "\0";
        }
      }
    }
  ' "$@"
}

# A listing keeps its files apart, so that it disturbs no pass running in the same tree: the
# workers read their faults from $out/runs as they go.
work=$out
if [ "$listOnly" = yes ]; then
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
fi
faults="$work/faults"
: >"$faults"
if [ "$sets" != generated ]; then
  catalogue_faults >>"$faults"
fi
if [ "$sets" != catalogue ]; then
  mapfile -t targets < <(target_files)
  if [ ${#targets[@]} -gt 0 ]; then
    generated_faults "${targets[@]}" >>"$faults"
  fi
fi

# Every fault's last outcome, "outcome<TAB>label" a line, kept across runs: each worker's results
# are folded in when a run ends, or when the next one starts after a run was stopped.
ledger="$out/ledger"
touch "$ledger"
fold_results() {
  cat "$out"/worker-*/results 2>/dev/null >"$out/new-results" || true
  perl -F'\t' -lane '
    BEGIN { open my $n, "<", shift @ARGV; while (<$n>) { chomp; my ($o, $l) = split /\t/, $_, 2;
            $new{$l} = $o; push @order, $l; } }
    my ($o, $l) = split /\t/, $_, 2; print unless exists $new{$l};
    END { print "$new{$_}\t$_" for grep { !$seen{$_}++ } @order }' "$out/new-results" "$ledger" \
    >"$ledger.new"
  mv "$ledger.new" "$ledger"
  rm -f "$out/new-results" "$out"/worker-*/results
}
[ "$listOnly" = yes ] || fold_results
tab=$'\t'

# The faults to run, one record a fault; those filtered out or equivalent are reported here.
runs="$work/runs"
: >"$runs"
: >"$work/listed"
equivalent=0 listed=0
while IFS= read -r -d '' label && IFS= read -r -d '' file && IFS= read -r -d '' line &&
      IFS= read -r -d '' from && IFS= read -r -d '' to && IFS= read -r -d '' why; do
  [[ -z $filter || $label == *$filter* ]] || continue
  if [ "$onlySurvivors" = yes ] && ! grep -qxF -- "SURVIVED$tab$label" "$ledger"; then
    continue
  fi
  listed=$((listed + 1))
  if [ -n "$why" ]; then
    echo "equivalent  $label ($why)"
    equivalent=$((equivalent + 1))
    continue
  fi
  echo "$label" >>"$work/listed"
  if [ "$listOnly" = yes ]; then
    echo "fault       $label"
    continue
  fi
  # (no grep -q: one that quits at its first match can fail the pipe, and so run it again)
  if [ "$resume" = yes ] && cut -f2- "$ledger" | grep -xF -- "$label" >/dev/null; then
    continue
  fi
  printf '%s\0' "$label" "$file" "$line" "$from" "$to" >>"$runs"
done <"$faults"
# In an order of no meaning, so that a pass stopped part way has tried every file alike.
perl -0 -e 'use Digest::MD5 "md5_hex"; my @r; my @f = <STDIN>;
  push @r, [splice @f, 0, 5] while @f; print map { @$_ } sort { md5_hex($a->[0]) cmp md5_hex($b->[0]) } @r' \
  <"$runs" >"$runs.shuffled"
mv "$runs.shuffled" "$runs"
# The figures of every fault listed, by its last outcome, whichever run it came from.
figures() {
  EQUIVALENT=$equivalent perl -F'\t' -lane '
    BEGIN { open my $l, "<", shift @ARGV; chomp(@listed = <$l>); }
    my ($o, $l) = split /\t/, $_, 2; $last{$l} = $o;
    END {
      my %n;
      for (@listed) { my $o = $last{$_} // "not run"; $o =~ s/^killed.*/killed/; $n{$o}++;
                      push @survivors, $_ if $o eq "SURVIVED"; }
      my ($k, $s) = ($n{killed} // 0, $n{SURVIVED} // 0);
      printf "\n%d killed, %d survived of %d faults (%d equivalent, %d no longer applying, %d not "
           . "building, %d not run yet)\n", $k, $s, $k + $s, $ENV{EQUIVALENT}, $n{stale} // 0,
           $n{"no build"} // 0, $n{"not run"} // 0;
      printf "mutation score: %d%%\n", 100 * $k / ($k + $s) if $k + $s;
      print "survived: $_" for @survivors;
    }' "$work/listed" "$ledger"
}
if [ "$listOnly" = yes ]; then
  echo "$listed faults, $equivalent of them equivalent; as last run:"
  figures
  exit 0
fi

# Applies a fault to the copy in the current directory: by its text, found once, or by its line,
# which must read as it did. Fails when it no longer applies.
apply() {
  local file=$1 line=$2 from=$3 to=$4
  [ -f "$file" ] || return 1
  if [ "$line" = 0 ]; then
    FROM=$from TO=$to perl -0777 -i -ne '
      (my $f = $ENV{FROM}) =~ s/\\n/\n/g; (my $t = $ENV{TO}) =~ s/\\n/\n/g;
      my $n = () = /\Q$f\E/g; s/\Q$f\E/$t/ if $n == 1; print; exit($n == 1 ? 0 : 1) if eof' "$file"
  else
    LINE=$line FROM=$from TO=$to perl -i -ne '
      if ($. == $ENV{LINE}) { chomp; $ok = $_ eq $ENV{FROM}; $_ = ($ok ? $ENV{TO} : $_) . "\n"; }
      print; exit($ok ? 0 : 1) if eof' "$file"
  fi
}

# Brings a worker's copy, $1/src, to the source tree as it is, keeping its build: a file is
# written only where it differs, so its time is newer than what was built from it, as it must be
# also where a run was stopped with a fault still applied.
sync_copy() {
  local staging="$1/staging" copy="$1/src" path
  rm -rf "$staging"
  mkdir -p "$staging" "$copy"
  (cd "$root" && tar --exclude=./build --exclude=./.git -cf - .) | tar -C "$staging" -xf -
  while IFS= read -r -d '' path; do
    if ! cmp -s "$staging/$path" "$copy/$path"; then
      mkdir -p "$(dirname "$copy/$path")"
      cp "$staging/$path" "$copy/$path"
    fi
  done < <(cd "$staging" && find . -type f -print0)
  while IFS= read -r -d '' path; do
    [ -e "$staging/$path" ] || rm -f "$copy/$path"
  done < <(cd "$copy" && find . -path ./build -prune -o -type f -print0)
  rm -rf "$staging"
}

# One worker: its own copy and build; takes every workers-th fault, from `first` on.
worker() {
  local number=$1 home="$root/$out/worker-$1"
  local results="$home/results" index=0 build="$home/build-$preset"
  local label file line from to saved
  sync_copy "$home"
  : >"$results"
  # the copy is no checkout, and must not be taken for part of the one it sits in
  export GIT_CEILING_DIRECTORIES="$root/$out"
  cd "$home/src"
  if [ "$preset" = windows ]; then
    # the prefix the preset's emulator names, made ready before the tests run side by side
    export WINEPREFIX="$home/src/build/windows/wineprefix"
    scripts/wine.sh "$WINEPREFIX"
  fi
  # the faults may leave a parameter unused: warnings are not errors here
  cmake --preset "$preset" -B "$build" -DCMAKE_COMPILE_WARNING_AS_ERROR=OFF \
        >"$home/configure.log" 2>&1
  cmake --build "$build" --parallel "$jobs" >"$home/build.log" 2>&1
  # The copy as it is must pass, or every fault would look killed; its run also times the tests.
  if ! ctest --test-dir "$build" --parallel "$jobs" --timeout 60 >"$home/baseline.log" 2>&1 &&
     ! ctest --test-dir "$build" --parallel "$jobs" --timeout 60 --rerun-failed \
       >>"$home/baseline.log" 2>&1; then
    echo "worker $number: the unchanged copy fails its tests, see $home/baseline.log" >&2
    return 1
  fi
  # The quick tests first, the others only when they all pass: most faults die in the first set.
  local slow
  slow=$(awk 'NF == 3 && $3 >= 0.5 { gsub(/\./, "\\.", $1); printf "%s^%s$", n++ ? "|" : "", $1 }' \
             "$build/Testing/Temporary/CTestCostData.txt")
  while IFS= read -r -d '' label && IFS= read -r -d '' file && IFS= read -r -d '' line &&
        IFS= read -r -d '' from && IFS= read -r -d '' to; do
    index=$((index + 1))
    [ $(((index - 1) % workers)) = $((number - 1)) ] || continue
    saved=$(mktemp)
    cp "$file" "$saved"
    local outcome
    if ! apply "$file" "$line" "$from" "$to"; then
      outcome="stale"
    elif ! cmake --build "$build" --parallel "$jobs" >"$home/mutant-build.log" 2>&1; then
      outcome="no build"
    elif ctest --test-dir "$build" --parallel "$jobs" --stop-on-failure --timeout 30 \
          -E "${slow:-^$}" >"$home/mutant-tests.log" 2>&1 &&
        { [ -z "$slow" ] || ctest --test-dir "$build" --parallel "$jobs" --stop-on-failure \
          --timeout 30 -R "$slow" >>"$home/mutant-tests.log" 2>&1; }; then
      outcome="SURVIVED"
    else
      outcome="killed $(grep -m1 -E '\*\*\*(Failed|Timeout)|Exception' "$home/mutant-tests.log" |
                        sed -E 's/^ *[0-9]+\/[0-9]+ Test +#[0-9]+: ([^ ]+).*/\1/')"
    fi
    cp "$saved" "$file"
    rm -f "$saved"
    printf '%s\t%s\n' "$outcome" "$label" | tee -a "$results"
  done <"$root/$runs"
  if [ "$preset" = windows ]; then
    env -u TMPDIR /usr/lib/wine/wineserver -k 2>/dev/null || true
  fi
}

pids=()
for number in $(seq "$workers"); do
  worker "$number" &
  pids+=($!)
done
stop() { for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done; }
trap stop INT TERM
failed=0
for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
[ "$failed" = 0 ] || { echo "a worker failed: see $out/worker-*/*.log" >&2; exit 1; }

fold_results
figures
