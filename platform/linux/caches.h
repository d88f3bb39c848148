#pragma once

#include <cstdint>

#include "platform/linux/cores_and_packages.h"
#include "topology/records.h"

struct Cache {
  uint64_t mask;
  CacheDescriptor descriptor;
};

// Every distinct cache of the logical processors, from cpuN/cache/indexM, each described once:
// the threads of a core share its cache indices, so a thread whose every index is already known
// from a sibling is not read. An index without a level, or of a type that no record can hold,
// is left out. Where what was read of the caches cannot all be true at once of a settled
// machine (cache_agreement.h decides that from what was seen), the reading is noted as one that
// disagrees.
HeapArray<Cache> FindCaches(SysfsTree& tree, const LogicalProcessors& processors,
                            const HeapArray<Core>& cores, const HeapArray<uint64_t>& packages);
