#include "platform/linux/caches.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "platform/linux/cache_agreement.h"
#include "platform/linux/sysfs_parse.h"

namespace {

// A running kernel prints one mask in both; a dump edited by hand is edited in the mask. In the
// order of SharingFile.
const CpuSetSource SharingSources[] = {{"cpu%u/cache/index%u/shared_cpu_map", ParseCpuMask},
                                       {"cpu%u/cache/index%u/shared_cpu_list", ParseCpuList}};
static_assert(std::size(SharingSources) == SharingFiles);

// A number that does not fit its field is clamped; a missing or unparsable one is 0.
uint64_t ReadNumberAttribute(SysfsTree& tree, uint32_t cpu, uint32_t index, const char* name,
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
// The level and the type are read last: a kernel that takes a CPU's caches away removes them
// first, so an index that was going while its sizes were read has no level or type left, and
// never passes for a cache whose sizes are the kernel's hidden zeros.
bool ReadCacheDescriptor(SysfsTree& tree, uint32_t cpu, uint32_t index,
                         CacheDescriptor& descriptor) {
  descriptor.Size = static_cast<uint32_t>(ReadSize(tree, cpu, index));
  descriptor.LineSize = static_cast<uint16_t>(
      ReadNumberAttribute(tree, cpu, index, "coherency_line_size", UINT16_MAX));
  uint64_t ways = ReadNumberAttribute(tree, cpu, index, "ways_of_associativity", UINT8_MAX);
  // The kernel leaves ways at 0 for a fully associative cache, which has a single set.
  if (ways == 0 && ReadNumberAttribute(tree, cpu, index, "number_of_sets", UINT64_MAX) == 1) {
    ways = UINT8_MAX;
  }
  descriptor.Associativity = static_cast<uint8_t>(ways);
  uint64_t level = 0;
  std::string_view type;
  if (!ReadTreeNumber(tree, tree.cpuDirectory, level, "cpu%u/cache/index%u/level", cpu, index) ||
      !ReadTreeText(tree, tree.cpuDirectory, type, "cpu%u/cache/index%u/type", cpu, index) ||
      !ParseCacheType(type, descriptor.Type)) {
    return false;
  }
  descriptor.Level = static_cast<uint8_t>(std::min<uint64_t>(level, UINT8_MAX));
  return true;
}

// A cache index of one CPU as found so far: the logical processors that share it, which hold
// that CPU's own, so never none.
struct IndexSharing {
  uint32_t index;
  uint64_t mask;
};

// The index and sharing pairs met so far, so that each is described once: each is reached from
// the latest met with the same lowest processor in its mask.
struct SharingsMet {
  struct Met {
    IndexSharing sharing;
    uint32_t next;  // the one met before it with the same lowest processor; UINT32_MAX for none
  };
  HeapArray<Met> met;
  uint32_t latest[MaximumLogicalProcessors];

  explicit SharingsMet(LayerHeap& heap) : met(heap) {
    std::fill(std::begin(latest), std::end(latest), UINT32_MAX);
  }
};

bool AlreadyMet(const SharingsMet& sharings, const IndexSharing& sharing) {
  for (uint32_t i = sharings.latest[LowestProcessor(sharing.mask)]; i != UINT32_MAX;
       i = sharings.met[i].next) {
    const IndexSharing& met = sharings.met[i].sharing;
    if (met.index == sharing.index && met.mask == sharing.mask) {
      return true;
    }
  }
  return false;
}

void AddMet(SharingsMet& sharings, const IndexSharing& sharing) {
  uint32_t& latest = sharings.latest[LowestProcessor(sharing.mask)];
  if (sharings.met.push_back({sharing, latest})) {
    latest = static_cast<uint32_t>(sharings.met.size() - 1);
  }
}

// The caches found of one level and type, which share no logical processor, and the one that
// holds each processor.
struct CachesOfKind {
  CacheDescriptor kind;
  uint64_t held;  // the processors that one of them holds
  uint64_t holding[MaximumLogicalProcessors];
};

struct CacheSearch {
  SharingsMet sharingsMet;
  HeapArray<Cache> caches;  // each distinct cache once, in the order found
  HeapArray<CachesOfKind> kinds;
  CacheEvidence evidence;

  explicit CacheSearch(LayerHeap& heap)
      : sharingsMet(heap), caches(heap), kinds(heap), evidence(heap) {}
};

// The caches of `descriptor`'s kind; none where no cache of it is kept yet.
template <typename Kinds>
auto FindKind(Kinds& kinds, const CacheDescriptor& descriptor) -> decltype(kinds.data()) {
  auto found = std::find_if(kinds.begin(), kinds.end(),
                            [&](const CachesOfKind& of) { return SameKind(of.kind, descriptor); });
  return found != kinds.end() ? found : nullptr;
}

// Two caches of one level and type are either one cache or share no CPU, so a sharing that
// partly overlaps one of its kind kept already is not believed.
bool Contradicts(const CacheSearch& search, const CacheDescriptor& descriptor, uint64_t mask) {
  const CachesOfKind* of = FindKind(search.kinds, descriptor);
  uint64_t overlap = of ? mask & of->held : 0;
  return overlap != 0 && of->holding[LowestProcessor(overlap)] != mask;
}

// With no sharing to believe, the threads of a core share its caches: the core, less the CPUs
// that kept caches of the kind already hold, or the kept cache that holds the CPU itself.
uint64_t SharingByCore(const CacheSearch& search, const CacheDescriptor& descriptor, uint32_t k,
                       uint64_t coreMask) {
  const CachesOfKind* of = FindKind(search.kinds, descriptor);
  if (!of) {
    return coreMask;
  }
  return (of->held & ProcessorBit(k)) ? of->holding[k] : coreMask & ~of->held;
}

// Keeps a cache unless one of its kind and mask is kept already.
void KeepCache(CacheSearch& search, const Cache& cache) {
  CachesOfKind* found = FindKind(search.kinds, cache.descriptor);
  if (!found) {
    if (!search.kinds.push_back({cache.descriptor, 0, {}})) {
      return;
    }
    found = search.kinds.end() - 1;
  }
  CachesOfKind& of = *found;
  uint32_t lowest = LowestProcessor(cache.mask);
  if ((of.held & ProcessorBit(lowest)) && of.holding[lowest] == cache.mask) {
    return;
  }
  if (!search.caches.push_back(cache)) {
    return;
  }
  for (uint64_t rest = cache.mask; rest != 0; rest &= rest - 1) {
    of.holding[LowestProcessor(rest)] = cache.mask;
  }
  of.held |= cache.mask;
}

// A cache index's attributes, read once, when they are first needed.
struct IndexAttributes {
  Cache cache{0, {}};
  bool read = false;
  bool described = false;  // it has a level and a type that a record can hold
};

void ReadAttributesOnce(SysfsTree& tree, uint32_t cpu, uint32_t index,
                        IndexAttributes& attributes) {
  if (!attributes.read) {
    attributes.described = ReadCacheDescriptor(tree, cpu, index, attributes.cache.descriptor);
    attributes.read = true;
  }
}

// Who shares a cache index of logical processor k by its own files: the mask, else the list,
// the first that no kept cache of its kind contradicts; a mask of 0 when neither is believed.
// Each set read is seen. False when that sharing was met already, so that nothing more need be
// read.
bool ReadSharing(SysfsTree& tree, const LogicalProcessors& processors, uint32_t k,
                 CacheSearch& search, IndexSharing& sharing, IndexAttributes& attributes,
                 SeenIndex& seen) {
  uint32_t cpu = processors.cpu[k];
  for (size_t file = 0; file < std::size(SharingSources); ++file) {
    CpuSet set(tree.heap);
    if (!ReadOwnCpuSet(tree, cpu, sharing.index, SharingSources[file], set)) {
      continue;
    }
    sharing.mask = MaskOf(processors, set);
    seen.sharedBy[file] = sharing.mask;
    if (AlreadyMet(search.sharingsMet, sharing)) {
      return false;
    }
    ReadAttributesOnce(tree, cpu, sharing.index, attributes);
    if (!attributes.described || !Contradicts(search, attributes.cache.descriptor, sharing.mask)) {
      return true;
    }
    sharing.mask = 0;
  }
  return true;
}

// Records a cache index's sharing, the core's where its files give none to believe, and the
// cache it describes.
void AddIndexCache(uint32_t k, uint64_t coreMask, IndexSharing& sharing,
                   IndexAttributes& attributes, CacheSearch& search) {
  if (sharing.mask == 0) {
    sharing.mask = attributes.described
                       ? SharingByCore(search, attributes.cache.descriptor, k, coreMask)
                       : coreMask;
  }
  AddMet(search.sharingsMet, sharing);
  if (attributes.described) {
    attributes.cache.mask = sharing.mask;
    KeepCache(search, attributes.cache);
  }
}

// One cache index of logical processor k: who shares it, and the cache it describes when that
// is not kept yet.
void FindIndexCache(SysfsTree& tree, const LogicalProcessors& processors, uint32_t k,
                    uint64_t coreMask, IndexSharing& sharing, IndexAttributes& attributes,
                    CacheSearch& search, SeenIndex& seen) {
  if (!ReadSharing(tree, processors, k, search, sharing, attributes, seen)) {
    return;
  }
  ReadAttributesOnce(tree, processors.cpu[k], sharing.index, attributes);
  AddIndexCache(k, coreMask, sharing, attributes, search);
}

bool Covers(const HeapArray<IndexSharing>& sharings, uint32_t index, uint32_t k) {
  return std::any_of(sharings.begin(), sharings.end(), [&](const IndexSharing& sharing) {
    return sharing.index == index && (sharing.mask & ProcessorBit(k));
  });
}

bool CoversEveryIndex(const HeapArray<IndexSharing>& sharings, uint32_t k) {
  return !sharings.empty() &&
         std::all_of(sharings.begin(), sharings.end(), [&](const IndexSharing& sharing) {
           return Covers(sharings, sharing.index, k);
         });
}

// The caches of logical processor k that the core's earlier processors did not show, and what
// was seen of each index its listing showed.
void FindProcessorCaches(SysfsTree& tree, const LogicalProcessors& processors, uint32_t k,
                         uint64_t coreMask, HeapArray<IndexSharing>& coreSharings,
                         CacheSearch& search) {
  HeapArray<uint32_t> indices(tree.heap);
  ListTreeEntries(tree, tree.cpuDirectory, "index", indices, "cpu%u/cache", processors.cpu[k]);
  AddListing(search.evidence, k);
  for (uint32_t index : indices) {
    IndexAttributes attributes;
    SeenIndex seen{index, false, false, false, {}, {}};
    uint32_t absentBefore = tree.absentFiles;
    if (!Covers(coreSharings, index, k)) {
      IndexSharing sharing{index, 0};
      FindIndexCache(tree, processors, k, coreMask, sharing, attributes, search, seen);
      coreSharings.push_back(sharing);
    }
    seen.read = attributes.read;
    seen.described = attributes.described;
    // both sharing files and the level absent (or the type, the level there)
    seen.filesAbsent = tree.absentFiles != absentBefore;
    seen.descriptor = attributes.cache.descriptor;
    AddSeenIndex(search.evidence, k, seen);
  }
}

}  // namespace

HeapArray<Cache> FindCaches(SysfsTree& tree, const LogicalProcessors& processors,
                            const HeapArray<Core>& cores, const HeapArray<uint64_t>& packages) {
  CacheSearch search(tree.heap);
  for (const Core& core : cores) {
    HeapArray<IndexSharing> coreSharings(tree.heap);
    for (uint64_t rest = core.mask; rest != 0; rest &= rest - 1) {
      uint32_t k = LowestProcessor(rest);
      if (!CoversEveryIndex(coreSharings, k)) {
        FindProcessorCaches(tree, processors, k, core.mask, coreSharings, search);
      }
    }
  }
  if (CachesDisagree(search.evidence, packages)) {
    NoteDisagreement(tree.outcome);
  }
  return std::move(search.caches);
}
