/*
 * Writes CPU sets as text; the vector and pair forms build a set and hand it to the first
 * overload, which writes ranges exactly as they stand.
 */
#include "tests/cpu_list.h"

std::string CpuList(const CpuSet& set) {
  std::string text;
  for (const CpuRange& range : set) {
    if (!text.empty()) {
      text += ',';
    }
    text += std::to_string(range.first);
    if (range.last != range.first) {
      text += '-';
      text += std::to_string(range.last);
    }
  }
  return text;
}

std::string CpuList(const std::vector<unsigned>& cpus) {
  CpuSet set;
  for (unsigned cpu : cpus) {
    set.push_back({cpu, cpu});
  }
  // Single CPUs become ranges here: 3, 1, 2 gives "1-3".
  NormalizeCpuSet(set);
  return CpuList(set);
}

std::string CpuList(unsigned first, unsigned last) {
  CpuSet set;
  set.push_back({first, last});
  return CpuList(set);
}
