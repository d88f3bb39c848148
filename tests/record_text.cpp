/*
 * Turns a topology into text for tests in two ways: RenderTopology runs the whole processor report
 * against it and returns the console bytes, while DescribeRecords decodes the record buffer
 * itself, one line per record. The report reaches the topology through a file-wide pointer, which
 * has to be set before the run.
 */
#include "tests/record_text.h"

#include <cstdio>

#include "driver/run.h"
#include "platform/linux/kernel32.h"
#include "platform/platform.h"
#include "tests/test_support.h"

namespace {

// Borrowed, not owned: the signature of ServeQuery has no room for a topology, so it reads this
// one, which must outlive the report.
const SysfsTopology* servedTopology = nullptr;

int ServeQuery(void* block, uint32_t* count) {
  return ServeLogicalProcessorInformation(*servedTopology, block, count);
}

}  // namespace

std::string RenderTopology(const SysfsTopology& topology) {
  servedTopology = &topology;
  TopologyPlatform platform = SystemTopologyPlatform();
  // Both arguments are ignored, so whatever name is looked up gives ServeQuery.
  platform.GetProcAddress = [](void*, const char*) -> LogicalProcessorInformationFunction {
    return ServeQuery;
  };
  CapturedConsole console;
  RunProcessorReport(platform);
  return console.Bytes();
}

std::vector<std::string> DescribeRecords(const SysfsTopology& topology) {
  std::vector<std::string> lines;
  auto buffer = ProcessorInformationBuffer{const_cast<uint8_t*>(topology.records.data()),
                                           static_cast<uint32_t>(topology.records.size())};
  // Indexed by Cache.Type, so the order must follow its values 0 to 3; others print as "?".
  static const char* const types[] = {"unified", "instruction", "data", "trace"};
  for (uint32_t i = 0; i < CountWholeRecords(buffer); ++i) {
    ProcessorRecord r = ReadProcessorRecord(buffer, i);
    char mask[24];
    std::snprintf(mask, sizeof mask, "%llX", static_cast<unsigned long long>(r.ProcessorMask));
    std::string line;
    switch (r.Relationship) {
      case RelationProcessorCore:
        line = std::string("core ") + mask + " flags " + std::to_string(r.Reserved[0]);
        break;
      case RelationProcessorPackage:
        line = std::string("package ") + mask;
        break;
      case RelationNumaNode:
        line = std::string("node ") + mask + " " + std::to_string(r.Reserved[0]);
        break;
      case RelationCache:
        line = std::string("cache ") + mask + " L" + std::to_string(r.Cache.Level) + " " +
               (r.Cache.Type >= 0 && r.Cache.Type < 4 ? types[r.Cache.Type] : "?") + " " +
               std::to_string(r.Cache.Associativity) + "w " + std::to_string(r.Cache.LineSize) +
               "B " + std::to_string(r.Cache.Size);
        break;
      default:
        line = "relationship " + std::to_string(r.Relationship);
    }
    // Cache data shares the bytes of Reserved in the Windows record, so only the other kinds can
    // be checked for a stray second value.
    if (r.Relationship != RelationCache && r.Reserved[1] != 0) {
      line += " reserved " + std::to_string(r.Reserved[1]);
    }
    lines.push_back(line);
  }
  return lines;
}
