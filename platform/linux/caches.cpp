#include "platform/linux/caches.h"

#include <algorithm>

#include "platform/linux/sysfs_parse.h"

namespace {

// A running kernel prints one mask in both; a dump edited by hand is edited in the mask.
const CpuSetSource SharingSources[] = {{"cpu%u/cache/index%u/shared_cpu_map", ParseCpuMask},
                                       {"cpu%u/cache/index%u/shared_cpu_list", ParseCpuList}};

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

// A cache index that a listing showed for logical processor k, described where it was read.
struct ListedIndex {
  uint32_t k;
  uint32_t index;
  bool read;             // its files were read, not known already from another processor's
  bool described;        // it has a level and a type that a record can hold
  uint32_t absentFiles;  // of those read
  CacheDescriptor descriptor;
};

// A set of logical processors that a file of logical processor k's index names.
struct FileSharing {
  uint32_t k;
  uint32_t index;
  uint64_t mask;
};

// What the reading holds of the caches as the files gave it, fallbacks aside, so that it can
// tell whether all of it can be true at once.
struct CacheEvidence {
  uint64_t listed = 0;  // the logical processors whose cache directory was listed
  HeapArray<ListedIndex> indexes;
  HeapArray<FileSharing> sharings;

  explicit CacheEvidence(LayerHeap& heap) : indexes(heap), sharings(heap) {}
};

struct CacheSearch {
  HeapArray<IndexSharing> known;  // every index and sharing met, so each is described once
  HeapArray<Cache> caches;
  CacheEvidence evidence;

  explicit CacheSearch(LayerHeap& heap) : known(heap), caches(heap), evidence(heap) {}
};

bool SameKind(const CacheDescriptor& a, const CacheDescriptor& b) {
  return a.Level == b.Level && a.Type == b.Type;
}

// Two caches of one level and type are either one cache or share no CPU, so a sharing that
// partly overlaps a known one of its kind is not believed.
bool Contradicts(const HeapArray<Cache>& caches, const CacheDescriptor& descriptor, uint64_t mask) {
  return std::any_of(caches.begin(), caches.end(), [&](const Cache& cache) {
    return SameKind(cache.descriptor, descriptor) && (cache.mask & mask) != 0 && cache.mask != mask;
  });
}

// With no sharing to believe, the threads of a core share its caches: the core, less the CPUs
// that known caches of the kind already hold, or the known cache that holds the CPU itself.
uint64_t SharingByCore(const HeapArray<Cache>& caches, const CacheDescriptor& descriptor,
                       uint32_t k, uint64_t coreMask) {
  uint64_t mask = coreMask;
  for (const Cache& cache : caches) {
    if (!SameKind(cache.descriptor, descriptor)) {
      continue;
    }
    if (cache.mask & ProcessorBit(k)) {
      return cache.mask;
    }
    mask &= ~cache.mask;
  }
  return mask;
}

bool Known(const CacheSearch& search, const IndexSharing& sharing) {
  return std::any_of(search.known.begin(), search.known.end(), [&](const IndexSharing& known) {
    return known.index == sharing.index && known.mask == sharing.mask;
  });
}

// A cache index's attributes, read once, when they are first needed.
struct IndexDescription {
  Cache cache{0, {}};
  bool read = false;
  bool described = false;  // it has a level and a type that a record can hold
};

void Describe(SysfsTree& tree, uint32_t cpu, uint32_t index, IndexDescription& description) {
  if (!description.read) {
    description.described = ReadCacheDescriptor(tree, cpu, index, description.cache.descriptor);
    description.read = true;
  }
}

// Who shares a cache index of logical processor k by its own files: the mask, else the list,
// the first that no known cache of its kind contradicts; a mask of 0 when neither is believed.
// False when that sharing is known already, so that nothing more need be read.
bool ReadSharing(SysfsTree& tree, const LogicalProcessors& processors, uint32_t k,
                 CacheSearch& search, IndexSharing& sharing, IndexDescription& description) {
  uint32_t cpu = processors.cpu[k];
  for (const CpuSetSource& source : SharingSources) {
    CpuSet set(tree.heap);
    if (!ReadOwnCpuSet(tree, cpu, sharing.index, source, set)) {
      continue;
    }
    sharing.mask = MaskOf(processors, set);
    search.evidence.sharings.push_back({k, sharing.index, sharing.mask});
    if (Known(search, sharing)) {
      return false;
    }
    Describe(tree, cpu, sharing.index, description);
    if (!description.described ||
        !Contradicts(search.caches, description.cache.descriptor, sharing.mask)) {
      return true;
    }
    sharing.mask = 0;
  }
  return true;
}

// Records a cache index's sharing, the core's where its files give none to believe, and the
// cache it describes.
void AddIndexCache(uint32_t k, uint64_t coreMask, IndexSharing& sharing,
                   IndexDescription& description, CacheSearch& search) {
  if (sharing.mask == 0) {
    sharing.mask = description.described
                       ? SharingByCore(search.caches, description.cache.descriptor, k, coreMask)
                       : coreMask;
  }
  search.known.push_back(sharing);
  if (description.described) {
    description.cache.mask = sharing.mask;
    search.caches.push_back(description.cache);
  }
}

// One cache index of logical processor k: who shares it, and the cache it describes when that
// is not known yet.
void FindIndexCache(SysfsTree& tree, const LogicalProcessors& processors, uint32_t k,
                    uint64_t coreMask, IndexSharing& sharing, IndexDescription& description,
                    CacheSearch& search) {
  if (!ReadSharing(tree, processors, k, search, sharing, description)) {
    return;
  }
  Describe(tree, processors.cpu[k], sharing.index, description);
  AddIndexCache(k, coreMask, sharing, description, search);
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

// The caches of logical processor k that the core's earlier processors did not show.
void FindProcessorCaches(SysfsTree& tree, const LogicalProcessors& processors, uint32_t k,
                         uint64_t coreMask, HeapArray<IndexSharing>& coreSharings,
                         CacheSearch& search) {
  HeapArray<uint32_t> indices(tree.heap);
  ListTreeEntries(tree, tree.cpuDirectory, "index", indices, "cpu%u/cache", processors.cpu[k]);
  search.evidence.listed |= ProcessorBit(k);
  for (uint32_t index : indices) {
    IndexDescription description;
    uint32_t absentBefore = tree.outcome.absentFiles;
    if (!Covers(coreSharings, index, k)) {
      IndexSharing sharing{index, 0};
      FindIndexCache(tree, processors, k, coreMask, sharing, description, search);
      coreSharings.push_back(sharing);
    }
    search.evidence.indexes.push_back({k, index, description.read, description.described,
                                       tree.outcome.absentFiles - absentBefore,
                                       description.cache.descriptor});
  }
}

const ListedIndex* FindListed(const CacheEvidence& evidence, uint32_t k, uint32_t index) {
  auto found = std::find_if(
      evidence.indexes.begin(), evidence.indexes.end(),
      [&](const ListedIndex& listed) { return listed.k == k && listed.index == index; });
  return found != evidence.indexes.end() ? found : nullptr;
}

bool OfOtherKinds(const ListedIndex* own, const ListedIndex* theirs) {
  return own && theirs && own->described && theirs->described &&
         !SameKind(own->descriptor, theirs->descriptor);
}

// A processor that a file names for index N, whose own listing has no index N or one of
// another level or type.
bool NamesAMissingIndex(const CacheEvidence& evidence, const FileSharing& sharing) {
  const ListedIndex* own = FindListed(evidence, sharing.k, sharing.index);
  uint64_t named = sharing.mask & evidence.listed & ~ProcessorBit(sharing.k);
  for (; named != 0; named &= named - 1) {
    const ListedIndex* other = FindListed(evidence, LowestProcessor(named), sharing.index);
    if (!other || OfOtherKinds(own, other)) {
      return true;
    }
  }
  return false;
}

// Two processors' files naming sets for caches of one level and type that overlap and differ.
bool OverlapsAnother(const CacheEvidence& evidence, const FileSharing& sharing) {
  const ListedIndex* own = FindListed(evidence, sharing.k, sharing.index);
  if (!own || !own->described) {
    return false;
  }
  return std::any_of(evidence.sharings.begin(), evidence.sharings.end(),
                     [&](const FileSharing& other) {
                       const ListedIndex* theirs = FindListed(evidence, other.k, other.index);
                       return other.k != sharing.k && theirs && theirs->described &&
                              SameKind(own->descriptor, theirs->descriptor) &&
                              (other.mask & sharing.mask) != 0 && other.mask != sharing.mask;
                     });
}

// An index of a listed processor that another listed processor of its package lacks: the
// threads and cores of one package have the same indexes, so one without any, or without some,
// is losing them or gaining them.
bool DiffersInItsPackage(const CacheEvidence& evidence, const HeapArray<uint64_t>& packages,
                         const ListedIndex& listed) {
  uint64_t package = 0;
  for (uint64_t mask : packages) {
    package |= (mask & ProcessorBit(listed.k)) ? mask : 0;
  }
  for (uint64_t rest = package & evidence.listed & ~ProcessorBit(listed.k); rest != 0;
       rest &= rest - 1) {
    const ListedIndex* other = FindListed(evidence, LowestProcessor(rest), listed.index);
    if (!other) {
      return true;
    }
  }
  return false;
}

// An index that the listing showed and whose every file read was absent, its sharing files
// and its level: the directory went away after it was listed.
bool WentAway(const ListedIndex& listed) {
  return listed.read && !listed.described && listed.absentFiles == std::size(SharingSources) + 1;
}

// Whether what the reading holds of the caches cannot all be true at once of a settled
// machine, as while a CPU comes or goes: the kernel takes a CPU's indexes away before the
// other CPUs' maps drop it, and names a CPU in the others' maps before its own indexes come.
bool CachesDisagree(const CacheEvidence& evidence, const HeapArray<uint64_t>& packages) {
  return std::any_of(evidence.sharings.begin(), evidence.sharings.end(),
                     [&](const FileSharing& sharing) {
                       return NamesAMissingIndex(evidence, sharing) ||
                              OverlapsAnother(evidence, sharing);
                     }) ||
         std::any_of(evidence.indexes.begin(), evidence.indexes.end(),
                     [&](const ListedIndex& listed) {
                       return WentAway(listed) || DiffersInItsPackage(evidence, packages, listed);
                     });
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
  HeapArray<Cache> distinct(tree.heap);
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
