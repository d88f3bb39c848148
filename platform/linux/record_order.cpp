/*
 * Lays the entities out as one byte array of fixed-size records. Packages, cores and nodes keep
 * the order in which they arrive, so the caller must supply them sorted; only caches are sorted
 * here. The `placed` flags are shared by all the cache passes, which run from the narrowest group
 * to the widest, so that a cache is listed once, under the first group that contains it.
 */
#include "platform/linux/record_order.h"

#include <algorithm>

namespace {

void AppendRecord(HeapArray<uint8_t>& records, const ProcessorRecord& record) {
  // The old size is the new record's offset, so it is taken before the resize; if that fails, the
  // record is left out.
  size_t at = records.size();
  if (records.resize(at + ProcessorRecordSize)) {
    WriteProcessorRecord(records.data() + at, record);
  }
}

void AppendSetRecord(HeapArray<uint8_t>& records, uint64_t mask, int32_t relationship,
                     uint64_t reserved) {
  AppendRecord(records, {mask, relationship, {reserved, 0}, {}});
}

// Data, instruction, unified: the order in which Windows lists the caches of one level.
int CacheTypeRank(int32_t type) { return type == CacheData ? 0 : type == CacheInstruction ? 1 : 2; }

bool CacheOrder(const Cache& a, const Cache& b) {
  if (a.descriptor.Level != b.descriptor.Level) {
    return a.descriptor.Level < b.descriptor.Level;
  }
  if (a.descriptor.Type != b.descriptor.Type) {
    return CacheTypeRank(a.descriptor.Type) < CacheTypeRank(b.descriptor.Type);
  }
  return LowestProcessor(a.mask) < LowestProcessor(b.mask);
}

// With outer 0b0111, inner 0b0011 leaves no bit over and is within, while 0b1100 leaves 0b1000 and
// is not.
bool Within(uint64_t inner, uint64_t outer) { return (inner & ~outer) == 0; }

// The caches within `group` that no earlier group placed, in listing order; caches that rank
// alike keep the order in which they were found.
void AppendCaches(HeapArray<uint8_t>& records, const HeapArray<Cache>& caches,
                  HeapArray<bool>& placed, uint64_t group, LayerHeap& heap) {
  HeapArray<size_t> chosen(heap);
  for (size_t i = 0; i < caches.size() && i < placed.size(); ++i) {
    if (!placed[i] && Within(caches[i].mask, group)) {
      placed[i] = true;
      chosen.push_back(i);
    }
  }
  std::sort(chosen.begin(), chosen.end(), [&](size_t a, size_t b) {
    // std::sort is not stable, so the index breaks ties.
    return CacheOrder(caches[a], caches[b]) || (!CacheOrder(caches[b], caches[a]) && a < b);
  });
  for (size_t i : chosen) {
    AppendRecord(records, {caches[i].mask, RelationCache, {}, caches[i].descriptor});
  }
}

}  // namespace

HeapArray<uint8_t> ArrangeRecords(const TopologyEntities& entities, LayerHeap& heap) {
  HeapArray<uint8_t> records(heap);
  HeapArray<bool> placed(heap);
  placed.resize(entities.caches.size());
  for (uint64_t package : entities.packages) {
    for (const Core& core : entities.cores) {
      // One bit decides: a core of mask 0b1100 has lowest processor 2, so it goes to the package
      // that holds bit 0b0100.
      if ((ProcessorBit(LowestProcessor(core.mask)) & package) == 0) {
        continue;
      }
      AppendSetRecord(records, core.mask, RelationProcessorCore, core.multithreaded ? 1 : 0);
      // This must come before the package's own pass, which would otherwise claim these caches
      // too.
      AppendCaches(records, entities.caches, placed, core.mask, heap);
    }
    AppendSetRecord(records, package, RelationProcessorPackage, 0);
    AppendCaches(records, entities.caches, placed, package, heap);
  }
  // Every mask lies within all ones, so this takes whatever is still unplaced.
  AppendCaches(records, entities.caches, placed, ~uint64_t{0}, heap);
  for (const NumaNode& node : entities.nodes) {
    AppendSetRecord(records, node.mask, RelationNumaNode, node.number);
  }
  return records;
}
