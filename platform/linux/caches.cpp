#include "platform/linux/caches.h"

#include <algorithm>

#include "platform/linux/sysfs_parse.h"

namespace {

const CpuSetSource SharingSources[] = {{"cpu%u/cache/index%u/shared_cpu_list", ParseCpuList},
                                       {"cpu%u/cache/index%u/shared_cpu_map", ParseCpuMask}};

// A number that does not fit its field is clamped; a missing or unparsable one is 0.
uint64_t ReadAttribute(SysfsTree& tree, uint32_t cpu, uint32_t index, const char* name,
                       uint64_t limit) {
  uint64_t value = 0;
  if (!ReadTreeNumber(tree, tree.cpuDirectory, value, "cpu%u/cache/index%u/%s", cpu, index, name)) {
    return 0;
  }
  return std::min(value, limit);
}

uint64_t ReadSize(SysfsTree& tree, uint32_t cpu, uint32_t index) {
  std::string_view text;
  uint64_t size = 0;
  if (!ReadTreeText(tree, tree.cpuDirectory, text, "cpu%u/cache/index%u/size", cpu, index) ||
      !ParseCacheSize(text, size)) {
    return 0;
  }
  return std::min<uint64_t>(size, UINT32_MAX);
}

// The attributes of one cache index; false when it has no level or a type without a record.
bool ReadCacheDescriptor(SysfsTree& tree, uint32_t cpu, uint32_t index,
                         CacheDescriptor& descriptor) {
  uint64_t level = 0;
  std::string_view type;
  if (!ReadTreeNumber(tree, tree.cpuDirectory, level, "cpu%u/cache/index%u/level", cpu, index) ||
      !ReadTreeText(tree, tree.cpuDirectory, type, "cpu%u/cache/index%u/type", cpu, index) ||
      !ParseCacheType(type, descriptor.Type)) {
    return false;
  }
  descriptor.Level = static_cast<uint8_t>(std::min<uint64_t>(level, UINT8_MAX));
  descriptor.Size = static_cast<uint32_t>(ReadSize(tree, cpu, index));
  descriptor.LineSize =
      static_cast<uint16_t>(ReadAttribute(tree, cpu, index, "coherency_line_size", UINT16_MAX));
  uint64_t ways = ReadAttribute(tree, cpu, index, "ways_of_associativity", UINT8_MAX);
  // The kernel leaves ways at 0 for a fully associative cache, which has a single set.
  if (ways == 0 && ReadAttribute(tree, cpu, index, "number_of_sets", UINT64_MAX) == 1) {
    ways = UINT8_MAX;
  }
  descriptor.Associativity = static_cast<uint8_t>(ways);
  return true;
}

// A cache index of one CPU as found so far: the logical processors that share it.
struct IndexSharing {
  uint32_t index;
  uint64_t mask;
};

struct CacheSearch {
  std::vector<IndexSharing> known;  // every index and sharing met, so each is described once
  std::vector<Cache> caches;
};

uint64_t ReadCacheSharing(SysfsTree& tree, const LogicalProcessors& processors, uint32_t k,
                          uint32_t index) {
  CpuSet set;
  return ReadOwnCpuSet(tree, processors.cpu[k], index, SharingSources, std::size(SharingSources),
                       set)
             ? MaskOf(processors, set)
             : ProcessorBit(k);
}

bool Covers(const std::vector<IndexSharing>& sharings, uint32_t index, uint32_t k) {
  return std::any_of(sharings.begin(), sharings.end(), [&](const IndexSharing& sharing) {
    return sharing.index == index && (sharing.mask & ProcessorBit(k));
  });
}

bool CoversEveryIndex(const std::vector<IndexSharing>& sharings, uint32_t k) {
  return !sharings.empty() &&
         std::all_of(sharings.begin(), sharings.end(), [&](const IndexSharing& sharing) {
           return Covers(sharings, sharing.index, k);
         });
}

// The caches of logical processor k that the core's earlier processors did not show.
void FindProcessorCaches(SysfsTree& tree, const LogicalProcessors& processors, uint32_t k,
                         std::vector<IndexSharing>& coreSharings, CacheSearch& search) {
  std::vector<uint32_t> indices;
  ListTreeEntries(tree, tree.cpuDirectory, "index", indices, "cpu%u/cache", processors.cpu[k]);
  for (uint32_t index : indices) {
    if (Covers(coreSharings, index, k)) {
      continue;
    }
    IndexSharing sharing{index, ReadCacheSharing(tree, processors, k, index)};
    coreSharings.push_back(sharing);
    bool seen = std::any_of(search.known.begin(), search.known.end(), [&](const IndexSharing& s) {
      return s.index == sharing.index && s.mask == sharing.mask;
    });
    if (seen) {
      continue;
    }
    search.known.push_back(sharing);
    Cache cache{sharing.mask, {}};
    if (ReadCacheDescriptor(tree, processors.cpu[k], index, cache.descriptor)) {
      search.caches.push_back(cache);
    }
  }
}

}  // namespace

std::vector<Cache> FindCaches(SysfsTree& tree, const LogicalProcessors& processors,
                              const std::vector<Core>& cores) {
  CacheSearch search;
  for (const Core& core : cores) {
    std::vector<IndexSharing> coreSharings;
    for (uint64_t rest = core.mask; rest != 0; rest &= rest - 1) {
      uint32_t k = LowestProcessor(rest);
      if (!CoversEveryIndex(coreSharings, k)) {
        FindProcessorCaches(tree, processors, k, coreSharings, search);
      }
    }
  }
  std::vector<Cache> distinct;
  for (const Cache& cache : search.caches) {
    bool duplicate = std::any_of(distinct.begin(), distinct.end(), [&](const Cache& other) {
      return other.mask == cache.mask && other.descriptor.Level == cache.descriptor.Level &&
             other.descriptor.Type == cache.descriptor.Type;
    });
    if (!duplicate) {
      distinct.push_back(cache);
    }
  }
  return distinct;
}
