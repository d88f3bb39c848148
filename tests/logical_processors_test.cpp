// The logical processors as numbered from a group's CPUs, with no tree to read.

#include "platform/linux/logical_processors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/linux/sysfs_parse.h"
#include "tests/cpu_list.h"

namespace {

// However many CPUs a group holds, the records have room for 64: the first 64 are numbered, in
// ascending order, and the count never passes them.
TEST(LogicalProcessors, AGroupIsNumberedInCpuOrderUpTo64) {
  const struct {
    const char* group;
    unsigned count;
    std::string numbered;
  } cases[] = {
      {"3,5-9", 6, "3,5-9"},
      {"0-63", 64, "0-63"},
      {"0-99", 64, "0-63"},
      {"0-31,100-199,4294967295", 64, "0-31,100-131"},
  };
  for (const auto& c : cases) {
    CpuSet group;
    ASSERT_TRUE(ParseCpuList(c.group, group)) << c.group;
    LogicalProcessors processors(SystemLayerHeap());
    NumberLogicalProcessors(group, processors);
    EXPECT_EQ(processors.count, c.count) << c.group;
    std::vector<unsigned> cpus(processors.cpu, processors.cpu + std::min(processors.count, 64U));
    EXPECT_EQ(CpuList(cpus), c.numbered) << c.group;
  }
}

}  // namespace
