/*
 * Chains the query and the two report stages; a failed query ends the run before anything is
 * listed or released.
 */
#include "driver/run.h"

#include "platform/platform.h"
#include "report/listing.h"
#include "report/summary.h"

int RunProcessorReport(const TopologyPlatform& platform) {
  ProcessorInformationResult result = QueryProcessorInformation(platform);
  if (result.exitCode != 0) {
    return result.exitCode;
  }
  ListProcessorInformation(result.buffer);
  SummarizeProcessorInformation(result.buffer);
  // Both stages take this buffer, so its release comes last.
  platform.Release(result.buffer.block);
  return 0;
}

int RunProcessorReport() { return RunProcessorReport(SystemTopologyPlatform()); }
