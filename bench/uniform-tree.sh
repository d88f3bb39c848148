#!/usr/bin/env bash
# Writes the sysfs tree of a uniform machine below ROOT (ROOT/devices/system/...): one package,
# one NUMA node, CPUS logical processors in cores of THREADS, core c's threads c, c + cores, ...;
# each core with private L1 data, L1 instruction and L2 caches, one L3 shared by every CPU.
# Usage: bench/uniform-tree.sh ROOT CPUS THREADS
set -euo pipefail
root=$1 total=$2 threads=$3
if ! [ "$total" -ge 1 ] || ! [ "$threads" -ge 1 ] || [ $((total % threads)) != 0 ]; then
  echo "CPUS must be a multiple of THREADS, both at least 1" >&2
  exit 1
fi
cores=$((total / threads))

# The set of CPUs given, as the kernel writes a mask of `total` bits: 32-bit words, highest first.
mask() {
  local words=$(((total + 31) / 32)) word out="" value cpu
  for ((word = words - 1; word >= 0; --word)); do
    value=0
    for cpu in "$@"; do
      if ((cpu / 32 == word)); then value=$((value | (1 << (cpu % 32)))); fi
    done
    out+=$(printf '%08x' "$value")
    if ((word > 0)); then out+=,; fi
  done
  echo "$out"
}
list() {
  local IFS=,
  echo "$*"
}
# FILE... all get the same line
put() {
  local line=$1
  shift
  for file in "$@"; do echo "$line" >"$file"; done
}

cpu=$root/devices/system/cpu node=$root/devices/system/node/node0
mkdir -p "$cpu" "$node"
every="0-$((total - 1))"
mapfile -t all < <(seq 0 $((total - 1)))
put "$every" "$cpu/online" "$cpu/possible" "$cpu/present" "$node/cpulist"
mask "${all[@]}" >"$node/cpumap"
everyMask=$(mask "${all[@]}")
# level, type, size, ways, sets of each index
caches=("1 Data 32K 8 64" "1 Instruction 32K 8 64" "2 Unified 1024K 16 1024"
        "3 Unified 32768K 16 32768")
for ((c = 0; c < total; ++c)); do
  dir=$cpu/cpu$c
  mkdir -p "$dir/topology"
  if ((c > 0)); then echo 1 >"$dir/online"; fi
  core=$((c % cores))
  mapfile -t siblings < <(seq "$core" "$cores" $((total - 1)))
  siblingList=$(list "${siblings[@]}") siblingMask=$(mask "${siblings[@]}")
  put "$siblingList" "$dir/topology/core_cpus_list" "$dir/topology/thread_siblings_list"
  put "$siblingMask" "$dir/topology/core_cpus" "$dir/topology/thread_siblings"
  put "$every" "$dir/topology/package_cpus_list" "$dir/topology/core_siblings_list"
  put "$everyMask" "$dir/topology/package_cpus" "$dir/topology/core_siblings"
  echo 0 >"$dir/topology/physical_package_id"
  echo "$core" >"$dir/topology/core_id"
  for index in "${!caches[@]}"; do
    read -r level type size ways sets <<<"${caches[$index]}"
    x=$dir/cache/index$index
    mkdir -p "$x"
    echo "$level" >"$x/level"
    echo "$type" >"$x/type"
    echo "$size" >"$x/size"
    echo "$ways" >"$x/ways_of_associativity"
    echo "$sets" >"$x/number_of_sets"
    echo 64 >"$x/coherency_line_size"
    if [ "$level" = 3 ]; then
      echo "$every" >"$x/shared_cpu_list"
      echo "$everyMask" >"$x/shared_cpu_map"
    else
      echo "$siblingList" >"$x/shared_cpu_list"
      echo "$siblingMask" >"$x/shared_cpu_map"
    fi
  done
done
