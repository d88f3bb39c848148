#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/linux/heap_array.h"
#include "platform/linux/logical_processors.h"
#include "topology/records.h"

// Whether what one reading saw of the caches can all be true at once of a settled machine,
// decided over the values that the reader gathered, with no tree: the kernel takes a CPU's
// cache indexes away before the other CPUs' maps drop it, and names a CPU in the others' maps
// before its own indexes come, so a reading made while a CPU comes or goes shows a machine that
// no settled kernel does.

// A logical processor's set as one file of a cache index named it, by the file it came from.
enum class SharingFile : uint8_t { Mask, List };
constexpr size_t SharingFiles = 2;

// What the reading saw of one cache index of one logical processor, as its listing showed it.
struct SeenIndex {
  uint32_t number;   // its indexN
  bool read;         // its own files were read, not known already from another processor's
  bool described;    // it has a level and a type that a record can hold
  bool filesAbsent;  // some of its files read were absent
  CacheDescriptor descriptor;  // where described; only its level and type count here
  // The logical processors that each sharing file named, by SharingFile; 0 where it gave no set
  // that holds the processor itself, or was not read.
  uint64_t sharedBy[SharingFiles];
};

// What the reading saw of the caches, by logical processor: those whose cache directory was
// listed, and for each the indexes its listing showed, ascending.
struct CacheEvidence {
  uint64_t listed = 0;
  // logical processor k's indexes are `count[k]` of `indexes` from `first[k]`
  uint32_t first[MaximumLogicalProcessors] = {};
  uint32_t count[MaximumLogicalProcessors] = {};
  HeapArray<SeenIndex> indexes;

  explicit CacheEvidence(LayerHeap& heap) : indexes(heap) {}
};

// Notes that logical processor k's cache directory was listed; the indexes added after it, up
// to the next processor's listing, are those the listing showed.
void AddListing(CacheEvidence& evidence, uint32_t k);
void AddSeenIndex(CacheEvidence& evidence, uint32_t k, const SeenIndex& seen);

// Two caches of one level and type are of one kind: either one cache or sharing no CPU.
bool SameKind(const CacheDescriptor& a, const CacheDescriptor& b);

// Whether the caches seen cannot all be true of a settled machine, where `packages` are the
// logical processors of each package. Among the listed processors: a file names one that lacks
// that index, or has it of another kind; two processors' files name sets for caches of one kind
// that overlap and differ; one lacks an index that another of its package has (the threads and
// cores of a package have the same indexes; packages may differ); or an index whose every file
// read was absent, so that it went away after it was listed.
bool CachesDisagree(const CacheEvidence& evidence, const HeapArray<uint64_t>& packages);
