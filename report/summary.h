#pragma once

#include <cstdint>

#include "topology/records.h"

// The tallies of one summary.
struct TopologyCounts {
  uint32_t NumaNodes = 0;
  uint32_t PhysicalProcessorPackages = 0;
  uint32_t ProcessorCores = 0;
  uint32_t LogicalProcessors = 0;
  uint32_t L1Caches = 0;
  uint32_t L2Caches = 0;
  uint32_t L3Caches = 0;
};

// The number of bits set among all 64 of the mask.
uint32_t CountMaskProcessors(uint64_t mask);

// Tallies the whole records, printing a message for each relationship it does not count, then
// prints the summary heading and the five count lines.
void SummarizeProcessorInformation(const ProcessorInformationBuffer& buffer);
