#!/usr/bin/env bash
# Side-by-side figures: cputopo against lscpu (util-linux) and lstopo-no-graphics (hwloc), and
# against the floor, a minimal program that opens, reads and closes exactly the files cputopo
# opened and writes as many bytes. Whole-process wall time over repeated runs (hyperfine, output
# to a pipe for every tool) and system calls (strace -c -f): on this machine, then, shown to each
# tool as its /sys in a mount namespace (root only), on the 256-CPU machine of tests/machines and
# on uniform machines of 64 CPUs (bench/uniform-tree.sh). On uniform machines of 16 and 64 CPUs,
# of one and of two threads a core, it also counts cputopo's instructions (callgrind, exact
# however loaded the machine is) per file opened, so that a cost growing faster than the files
# shows. It prints figures and writes them to bench/RESULTS.md, with the date, the machine, the
# compiler and the peers' versions beside them; it never fails on a time.
# Needs (Debian): hyperfine strace util-linux hwloc gcc valgrind
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${RUNS:-300}
fixture=${FIXTURE:-256ppc-8n8s4t}

for tool in hyperfine strace lscpu lstopo-no-graphics cc valgrind; do
  command -v "$tool" >/dev/null ||
    { echo "needs $tool (Debian: hyperfine strace util-linux hwloc gcc valgrind)"; exit 1; }
done
cmake --preset native >/dev/null
cmake --build --preset program --parallel "$(nproc)" >/dev/null
# the tests' own builder of a machine's tree from its text
cmake --build build/native --target cputopo_machine_tree --parallel "$(nproc)" >/dev/null
machine=tests/machines/$fixture.tree
mkdir -p build/bench
cc -O2 -static -o build/bench/floor bench/floor.c
program=$PWD/build/native/cputopo
floor=$PWD/build/bench/floor

# The files and directories cputopo opened, as floor arguments, from strace's record of each
# open with its directory's path; opens that failed are tried by the floor too.
floor_arguments() {
  local log
  log=$(mktemp)
  strace -f -y -e trace=openat,openat2 -o "$log" "$program" >/dev/null
  grep -E '^[0-9]+ +openat2?\(' "$log" | grep -v -E '\.so|ld\.so' | awk '
    {
      kind = index($0, "O_DIRECTORY") ? (index($0, "AT_FDCWD") ? "o" : "d") : "f"
      first = index($0, "\""); rest = substr($0, first + 1)
      path = substr(rest, 1, index(rest, "\"") - 1)
      # a path relative to a directory: strace gives that directory as fd<path>
      if (substr(path, 1, 1) != "/" && match($0, /\([0-9]+<[^>]*>/)) {
        start = index(substr($0, RSTART), "<")
        path = substr($0, RSTART + start, RLENGTH - start - 1) "/" path
      }
      print kind ":" path
    }' | grep -E '^[dfo]:/sys'
  rm -f "$log"
}

# openat(2), read and write counts of one run, as "opens reads writes".
syscalls() {
  local log
  log=$(mktemp)
  # output to a pipe, as in the timings
  { strace -c -f -o "$log" "$@" 2>/dev/null || true; } | cat >/dev/null
  awk '$NF ~ /^(openat|openat2|open)$/ { o += $4 }
       $NF == "read" { r += $4 }
       $NF == "write" { w += $4 }
       END { printf "%d %d %d", o, r, w }' "$log"
  rm -f "$log"
}

# One of hyperfine's figures of a command, "mean" or "stddev", in seconds, from its JSON file.
figure() {
  grep -A4 "\"command\": \"$2\"" "$1" |
    awk -F': ' -v key="\"$3\"" 'index($1, key) { sub(",", "", $2); print $2; exit }'
}

measure() {
  local where=$1
  mapfile -t files < <(floor_arguments)
  local bytes
  bytes=$("$program" | wc -c)
  local json
  json=$(mktemp)
  hyperfine -N --output=pipe --warmup 20 --runs "$runs" --export-json "$json" \
    -n cputopo "$program" -n floor "$floor $bytes ${files[*]}" \
    -n lscpu lscpu -n lstopo-no-graphics lstopo-no-graphics >/dev/null
  echo
  echo "### $where"
  echo
  echo "| tool | wall time, mean ± σ | vs floor | opens | reads | writes |"
  echo "|---|---|---|---|---|---|"
  local floor_mean
  floor_mean=$(figure "$json" floor mean)
  for name in cputopo floor lscpu lstopo-no-graphics; do
    local mean stddev counts
    mean=$(figure "$json" "$name" mean)
    stddev=$(figure "$json" "$name" stddev)
    case $name in
      cputopo) counts=$(syscalls "$program") ;;
      floor) counts=$(syscalls "$floor" "$bytes" "${files[@]}") ;;
      *) counts=$(syscalls "$name") ;;
    esac
    read -r opens reads writes <<<"$counts"
    awk -v n="$name" -v m="$mean" -v s="$stddev" -v f="$floor_mean" \
        -v o="$opens" -v r="$reads" -v w="$writes" \
      'BEGIN { printf "| %s | %.2f ms ± %.2f | %.2f× | %d | %d | %d |\n",
                      n, m * 1000, s * 1000, m / f, o, r, w }'
  done
  awk -v c="$(figure "$json" cputopo mean)" -v l="$(figure "$json" lscpu mean)" \
      -v t="$(figure "$json" lstopo-no-graphics mean)" \
      'BEGIN { text = "\ncputopo takes %.2f of lscpu'"'"'s time"
              printf text " and %.3f of lstopo-no-graphics'"'"'s.\n", c / l, c / t }'
  rm -f "$json"
}

# cputopo's instructions in one run, the files it opened, and the instructions a file, as a row.
# Valgrind knows no openat2, so under it cputopo opens each path a component at a time; the
# files are counted from a run of its own.
instructions() {
  local ir opens
  ir=$(valgrind --tool=callgrind --callgrind-out-file=/dev/null "$program" 2>&1 >/dev/null |
         sed -n 's/^==[0-9]*== Collected : //p')
  read -r opens _ <<<"$(syscalls "$program")"
  printf '| %s | %d | %d | %d |\n' "$1" "$ir" "$opens" $((ir / opens))
}

case ${1:-} in
  --inside) measure "$2"; exit 0 ;;
  --instructions) instructions "$2"; exit 0 ;;
esac

# Runs this script with ARGUMENTS in a mount namespace where TREE is /sys.
as_sys() {
  local tree=$1
  shift
  # shellcheck disable=SC2016 # the inner shell expands its own arguments
  unshare --mount bash -c 'mount --bind "$1" /sys && shift && exec "$@"' - "$tree" "$0" "$@"
}

threads_name() {
  case $1 in
    1) echo "one thread" ;;
    2) echo "two threads" ;;
    *) echo "$1 threads" ;;
  esac
}

results=bench/RESULTS.md
{
echo "# Benchmark results"
echo
echo "Written by \`bench/run.sh\`; run it again to measure anew."
echo
echo "- date: $(date -u +%Y-%m-%d)"
echo "- machine: $(nproc) CPUs, $(lscpu | sed -n 's/^Model name: *//p' | head -1)," \
  "kernel $(uname -r)"
version=$(sed -n 's/^project(cputopo VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
echo "- compiler: $(c++ --version | head -1); cputopo $version at" \
  "$(git rev-parse --short HEAD 2>/dev/null || echo "a source release")"
echo "- peers: $(lscpu --version), $(lstopo-no-graphics --version), $(hyperfine --version)"
echo "- $runs runs each, output to a pipe; load average as it began:" \
  "$(cut -d' ' -f1-3 /proc/loadavg)"
measure "This machine"

if [ "$(id -u)" = 0 ] && [ -f "$machine" ]; then
  tree=$(mktemp -d)
  build/native/tests/cputopo_machine_tree "$machine" "$tree"
  # This dump predates cpu/possible and cpu/present, without which lscpu gives up at once;
  # cputopo reads neither.
  for list in possible present; do
    cpus=("$tree"/devices/system/cpu/cpu[0-9]*)
    [ -e "$tree/devices/system/cpu/$list" ] ||
      echo "0-$((${#cpus[@]} - 1))" >"$tree/devices/system/cpu/$list"
  done
  as_sys "$tree" --inside "The $fixture fixture as /sys"
  rm -rf "$tree"
  echo
  echo "### Instructions per file opened, on uniform machines as /sys"
  echo
  echo "One package, private L1 data, L1 instruction and L2 caches, one L3 shared by all."
  echo
  echo "| machine | instructions | files opened | instructions a file |"
  echo "|---|---|---|---|"
  rows=$(mktemp)
  for threads in 1 2; do
    for cpus in 16 64; do
      tree=$(mktemp -d)
      bench/uniform-tree.sh "$tree" "$cpus" "$threads"
      as_sys "$tree" --instructions "$cpus CPUs, $(threads_name "$threads") a core" | tee -a "$rows"
      rm -rf "$tree"
    done
  done
  echo
  awk -F'|' '{ perFile[NR] = $5 } END {
      printf "64 CPUs against 16, instructions a file: %.2f× with one thread a core, " \
             "%.2f× with two.\n",
             perFile[2] / perFile[1], perFile[4] / perFile[3] }' "$rows"
  rm -f "$rows"
  for threads in 1 2; do
    tree=$(mktemp -d)
    bench/uniform-tree.sh "$tree" 64 "$threads"
    as_sys "$tree" --inside \
      "The uniform 64-CPU machine of $(threads_name "$threads") a core as /sys"
    rm -rf "$tree"
  done
else
  echo
  # say which is missing: a run as root without the machine's text lacks no privilege
  if [ "$(id -u)" != 0 ]; then
    echo "(the $fixture machine is shown to each tool as its /sys in a mount namespace:" \
      "run as root)"
  else
    echo "(no $fixture machine at $machine)"
  fi
fi
} | tee "$results"
