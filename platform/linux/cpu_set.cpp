/*
 * Does set arithmetic on CPU numbers held as runs with inclusive ends. NormalizeCpuSet brings runs
 * into ascending order with a gap between neighbours, and the lookups, comparisons and linear
 * merges here rely on that form, so a set filled in another order must go through it first.
 */
#include "platform/linux/cpu_set.h"

#include <algorithm>

namespace {

// Calls `visit` with each run of CPUs that both sets hold, in ascending order.
template <typename Visit>
void VisitCommonRuns(const CpuSet& a, const CpuSet& b, Visit visit) {
  size_t i = 0;
  size_t j = 0;
  while (i < a.size() && j < b.size()) {
    uint32_t first = std::max(a[i].first, b[j].first);
    uint32_t last = std::min(a[i].last, b[j].last);
    if (first <= last) {
      visit(first, last);
    }
    // The run that ends first can meet nothing further in the other set, so only it is passed.
    if (a[i].last < b[j].last) {
      ++i;
    } else {
      ++j;
    }
  }
}

}  // namespace

void NormalizeCpuSet(CpuSet& set) {
  std::sort(set.begin(), set.end(),
            [](const CpuRange& a, const CpuRange& b) { return a.first < b.first; });
  size_t kept = 0;
  for (const CpuRange& range : set) {
    // Touching runs merge as well as overlapping ones: 0-3 and 4-7 become 0-7. The sum is 64-bit
    // so that a run ending at UINT32_MAX does not wrap to 0.
    if (kept > 0 && static_cast<uint64_t>(set[kept - 1].last) + 1 >= range.first) {
      set[kept - 1].last = std::max(set[kept - 1].last, range.last);
    } else {
      set[kept++] = range;
    }
  }
  set.resize(kept);
}

// Only the last run that starts at or before `cpu` can hold it.
bool CpuSetContains(const CpuSet& set, uint32_t cpu) {
  auto after =
      std::upper_bound(set.begin(), set.end(), cpu,
                       [](uint32_t value, const CpuRange& range) { return value < range.first; });
  return after != set.begin() && std::prev(after)->last >= cpu;
}

uint64_t CountCommonCpus(const CpuSet& a, const CpuSet& b) {
  uint64_t common = 0;
  VisitCommonRuns(a, b, [&](uint32_t first, uint32_t last) {
    common += static_cast<uint64_t>(last) - first + 1;
  });
  return common;
}

uint64_t CountCpus(const CpuSet& set) {
  uint64_t count = 0;
  for (const CpuRange& range : set) {
    count += static_cast<uint64_t>(range.last) - range.first + 1;
  }
  return count;
}

// Comparing run by run suffices because normalized sets with the same CPUs have the same runs.
bool SameCpus(const CpuSet& a, const CpuSet& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](const CpuRange& x, const CpuRange& y) {
           return x.first == y.first && x.last == y.last;
         });
}

void IntersectCpuSets(const CpuSet& a, const CpuSet& b, CpuSet& out) {
  out.clear();
  VisitCommonRuns(a, b, [&](uint32_t first, uint32_t last) { out.push_back({first, last}); });
}

// `out` must be neither input, as it is cleared first. Taking 2-3 from 0-7 pushes 0-1, moves
// `first` to 4, then pushes 4-7.
void SubtractCpuSet(const CpuSet& a, const CpuSet& b, CpuSet& out) {
  out.clear();
  size_t j = 0;
  for (const CpuRange& range : a) {
    uint64_t first = range.first;  // the part of the run not yet taken or kept
    while (j < b.size() && b[j].last < first) {
      ++j;
    }
    // `j` stays put here because one run of `b` may reach into the next run of `a`.
    for (size_t k = j; k < b.size() && b[k].first <= range.last; ++k) {
      if (b[k].first > first) {
        out.push_back({static_cast<uint32_t>(first), b[k].first - 1});
      }
      first = static_cast<uint64_t>(b[k].last) + 1;
    }
    if (first <= range.last) {
      out.push_back({static_cast<uint32_t>(first), range.last});
    }
  }
}

bool AddCpuSet(CpuSet& set, const CpuSet& from) {
  size_t size = set.size();
  if (!set.resize(size + from.size())) {
    return false;
  }
  std::copy(from.begin(), from.end(), set.begin() + size);
  NormalizeCpuSet(set);
  return true;
}
