/*
 * Counts the records of a buffer by relationship and prints the totals. Each whole record goes
 * through TallyRecord into one TopologyCounts, which PrintCounts prints after the last record.
 */
#include "report/summary.h"

#include <bit>

#include "driver/console.h"

namespace {

void TallyCache(uint8_t level, TopologyCounts& counts) {
  switch (level) {
    case 1:
      ++counts.L1Caches;
      break;
    case 2:
      ++counts.L2Caches;
      break;
    case 3:
      ++counts.L3Caches;
      break;
    // A cache of another level, such as 4, is left out of the totals without a message.
    default:
      break;
  }
}

void TallyRecord(const ProcessorRecord& record, TopologyCounts& counts) {
  switch (record.Relationship) {
    case RelationProcessorCore:
      ++counts.ProcessorCores;
      // Logical processors are counted from core records alone, since the masks of nodes, packages
      // and caches cover the same processors again. A core with mask 0x3 adds 2.
      counts.LogicalProcessors += CountMaskProcessors(record.ProcessorMask);
      break;
    case RelationNumaNode:
      ++counts.NumaNodes;
      break;
    case RelationCache:
      TallyCache(record.Cache.Level, counts);
      break;
    case RelationProcessorPackage:
      ++counts.PhysicalProcessorPackages;
      break;
    default:
      // Printed while counting, so it appears above the results; the record is skipped and
      // counting goes on.
      PrintFormatted(L"\nError: Unsupported LOGICAL_PROCESSOR_RELATIONSHIP value.\n");
      break;
  }
}

void PrintCounts(const TopologyCounts& counts) {
  PrintFormatted(L"\nGetLogicalProcessorInformation results:\n");
  PrintFormatted(L"Number of NUMA nodes: %d\n", counts.NumaNodes);
  PrintFormatted(L"Number of physical processor packages: %d\n", counts.PhysicalProcessorPackages);
  PrintFormatted(L"Number of processor cores: %d\n", counts.ProcessorCores);
  PrintFormatted(L"Number of logical processors: %d\n", counts.LogicalProcessors);
  PrintFormatted(L"Number of processor L1/L2/L3 caches: %d/%d/%d\n", counts.L1Caches,
                 counts.L2Caches, counts.L3Caches);
}

}  // namespace

// Each set bit is one logical processor: 0xFF gives 8, 0 gives 0, and 64 is the most.
uint32_t CountMaskProcessors(uint64_t mask) { return static_cast<uint32_t>(std::popcount(mask)); }

void SummarizeProcessorInformation(const ProcessorInformationBuffer& buffer) {
  TopologyCounts counts;
  const uint32_t count = CountWholeRecords(buffer);
  for (uint32_t i = 0; i < count; ++i) {
    TallyRecord(ReadProcessorRecord(buffer, i), counts);
  }
  PrintCounts(counts);
}
