// Every sysfs parser on the same arbitrary text: none may crash, overflow or loop, and what
// they accept must keep the parsers' own promises.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/linux/sysfs_parse.h"
#include "tests/cpu_list.h"

namespace {

void Require(bool condition) {
  if (!condition) {
    std::abort();
  }
}

// Sorted, disjoint and never adjacent: the form every parsed set comes in.
void RequireNormal(const CpuSet& set) {
  for (size_t i = 0; i < set.size(); ++i) {
    Require(set[i].first <= set[i].last);
    Require(i == 0 || static_cast<uint64_t>(set[i - 1].last) + 1 < set[i].first);
    Require(CpuSetContains(set, set[i].first) && CpuSetContains(set, set[i].last));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  CpuSet set;
  if (ParseCpuList(text, set)) {
    RequireNormal(set);
    Require(!set.empty());
    CpuSet again;
    Require(ParseCpuList(CpuList(set), again) && CpuList(again) == CpuList(set));
    Require(CountCommonCpus(set, set) == CountCommonCpus(set, again));
  }
  if (ParseCpuMask(text, set)) {
    RequireNormal(set);
  }
  uint64_t value = 0;
  if (ParseDecimal(text, value)) {
    Require(std::to_string(value).size() <= text.size());
    uint64_t size_value = 0;
    Require(ParseCacheSize(text, size_value) && size_value == value);
  }
  ParseCacheSize(text, value);
  uint32_t number = 0;
  if (ParseNumberedName(text, "cpu", number)) {
    Require(text == "cpu" + std::to_string(number));
  }
  return 0;
}
