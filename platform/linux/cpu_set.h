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

uint64_t CountCpus(const CpuSet& set);

bool SameCpus(const CpuSet& a, const CpuSet& b);

// The CPUs of `a` that `b` also holds, and those it does not; `out` is neither of them.
void IntersectCpuSets(const CpuSet& a, const CpuSet& b, CpuSet& out);
void SubtractCpuSet(const CpuSet& a, const CpuSet& b, CpuSet& out);

// Makes `set` hold the CPUs of `from` as well; false, with `set` unchanged, where the heap
// refuses.
bool AddCpuSet(CpuSet& set, const CpuSet& from);
