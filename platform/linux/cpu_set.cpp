#include "platform/linux/cpu_set.h"

#include <algorithm>

void NormalizeCpuSet(CpuSet& set) {
  std::sort(set.begin(), set.end(),
            [](const CpuRange& a, const CpuRange& b) { return a.first < b.first; });
  size_t kept = 0;
  for (const CpuRange& range : set) {
    if (kept > 0 && static_cast<uint64_t>(set[kept - 1].last) + 1 >= range.first) {
      set[kept - 1].last = std::max(set[kept - 1].last, range.last);
    } else {
      set[kept++] = range;
    }
  }
  set.resize(kept);
}

bool CpuSetContains(const CpuSet& set, uint32_t cpu) {
  auto after =
      std::upper_bound(set.begin(), set.end(), cpu,
                       [](uint32_t value, const CpuRange& range) { return value < range.first; });
  return after != set.begin() && std::prev(after)->last >= cpu;
}

uint64_t CountCommonCpus(const CpuSet& a, const CpuSet& b) {
  uint64_t common = 0;
  size_t i = 0;
  size_t j = 0;
  while (i < a.size() && j < b.size()) {
    uint32_t first = std::max(a[i].first, b[j].first);
    uint32_t last = std::min(a[i].last, b[j].last);
    if (first <= last) {
      common += static_cast<uint64_t>(last) - first + 1;
    }
    if (a[i].last < b[j].last) {
      ++i;
    } else {
      ++j;
    }
  }
  return common;
}
