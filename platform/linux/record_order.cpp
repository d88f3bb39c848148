#include "platform/linux/record_order.h"

#include <algorithm>

namespace {

void AppendRecord(std::vector<uint8_t>& records, const ProcessorRecord& record) {
  size_t at = records.size();
  records.resize(at + ProcessorRecordSize);
  WriteProcessorRecord(records.data() + at, record);
}

void AppendGroup(std::vector<uint8_t>& records, uint64_t mask, int32_t relationship,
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

bool Within(uint64_t inner, uint64_t outer) { return (inner & ~outer) == 0; }

// The caches within `group` that no earlier group placed, in listing order.
void AppendCaches(std::vector<uint8_t>& records, const std::vector<Cache>& caches,
                  std::vector<bool>& placed, uint64_t group) {
  std::vector<Cache> chosen;
  for (size_t i = 0; i < caches.size(); ++i) {
    if (!placed[i] && Within(caches[i].mask, group)) {
      placed[i] = true;
      chosen.push_back(caches[i]);
    }
  }
  std::stable_sort(chosen.begin(), chosen.end(), CacheOrder);
  for (const Cache& cache : chosen) {
    AppendRecord(records, {cache.mask, RelationCache, {}, cache.descriptor});
  }
}

}  // namespace

std::vector<uint8_t> ArrangeRecords(const TopologyEntities& entities) {
  std::vector<uint8_t> records;
  std::vector<bool> placed(entities.caches.size(), false);
  for (uint64_t package : entities.packages) {
    for (const Core& core : entities.cores) {
      if ((ProcessorBit(LowestProcessor(core.mask)) & package) == 0) {
        continue;
      }
      AppendGroup(records, core.mask, RelationProcessorCore, core.multithreaded ? 1 : 0);
      AppendCaches(records, entities.caches, placed, core.mask);
    }
    AppendGroup(records, package, RelationProcessorPackage, 0);
    AppendCaches(records, entities.caches, placed, package);
  }
  AppendCaches(records, entities.caches, placed, ~uint64_t{0});
  for (const NumaNode& node : entities.nodes) {
    AppendGroup(records, node.mask, RelationNumaNode, node.number);
  }
  return records;
}
