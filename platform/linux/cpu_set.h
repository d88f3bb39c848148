#pragma once

#include <cstdint>

#include "platform/linux/heap_array.h"

// An inclusive run of CPU numbers.
struct CpuRange {
  uint32_t first;
  uint32_t last;
};

// A set of CPU numbers as sorted, disjoint, non-adjacent runs, so that even a list naming
// every possible CPU stays small.
using CpuSet = HeapArray<CpuRange>;

// Turns runs in any order, possibly overlapping, into the sorted, merged form.
void NormalizeCpuSet(CpuSet& set);

bool CpuSetContains(const CpuSet& set, uint32_t cpu);

// How many CPUs the two sets have in common.
uint64_t CountCommonCpus(const CpuSet& a, const CpuSet& b);
