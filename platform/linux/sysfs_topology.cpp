#include "platform/linux/sysfs_topology.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <memory>

#include "platform/linux/sysfs_file.h"
#include "platform/linux/sysfs_parse.h"
#include "topology/records.h"

namespace {

constexpr uint32_t ErrorFileNotFound = 2;
constexpr uint32_t ErrorAccessDenied = 5;
constexpr uint32_t ErrorNotSupported = 50;
constexpr uint32_t MaximumLogicalProcessors = 64;

struct LogicalProcessors {
  uint32_t cpu[MaximumLogicalProcessors];  // CPU number of logical processor k
  uint32_t count = 0;
  CpuSet online;
};

struct Core {
  uint64_t mask;
  bool multithreaded;
};

struct Cache {
  uint64_t mask;
  CacheDescriptor descriptor;
};

struct NumaNode {
  uint64_t mask;
  uint32_t number;
};

// Where a CPU set of one kind comes from: the files to try, in order, each a list or a mask.
struct SetSource {
  const char* file;
  bool isList;
};

const SetSource CoreSources[] = {{"core_cpus_list", true},
                                 {"thread_siblings_list", true},
                                 {"core_cpus", false},
                                 {"thread_siblings", false}};
const SetSource PackageSources[] = {{"package_cpus_list", true},
                                    {"core_siblings_list", true},
                                    {"package_cpus", false},
                                    {"core_siblings", false}};
const SetSource SharingSources[] = {{"shared_cpu_list", true}, {"shared_cpu_map", false}};

uint32_t ErrorFromErrno(int error) {
  if (error == ENOENT || error == ENOTDIR) {
    return ErrorFileNotFound;
  }
  if (error == EACCES || error == EPERM) {
    return ErrorAccessDenied;
  }
  return ErrorNotSupported;
}

uint64_t Bit(uint32_t k) { return uint64_t{1} << k; }

uint64_t AllLogicalProcessors(const LogicalProcessors& processors) {
  return processors.count == 64 ? ~uint64_t{0} : Bit(processors.count) - 1;
}

uint32_t LowestProcessor(uint64_t mask) { return static_cast<uint32_t>(std::countr_zero(mask)); }

// The logical processors among the set's CPUs.
uint64_t MaskOf(const LogicalProcessors& processors, const CpuSet& set) {
  uint64_t mask = 0;
  for (uint32_t k = 0; k < processors.count; ++k) {
    if (CpuSetContains(set, processors.cpu[k])) {
      mask |= Bit(k);
    }
  }
  return mask;
}

// Every file is small, so one reader's buffer serves all of them in turn.
struct TreeReader {
  int cpuDirectory = -1;
  int rootDirectory = -1;
  std::unique_ptr<SysfsText> text = std::make_unique<SysfsText>();

  ~TreeReader() {
    CloseDirectory(cpuDirectory);
    CloseDirectory(rootDirectory);
  }

  bool Read(int directory, const char* path) { return ReadSysfsText(directory, path, *text); }

  bool ReadSet(int directory, const char* path, bool isList, CpuSet& set) {
    if (!Read(directory, path)) {
      return false;
    }
    return isList ? ParseCpuList(text->View(), set) : ParseCpuMask(text->View(), set);
  }

  // A missing or unparsable number is 0; larger numbers clamp to `limit`.
  uint64_t ReadNumber(int directory, const char* path, uint64_t limit) {
    uint64_t value = 0;
    if (!Read(directory, path) || !ParseDecimal(text->View(), value)) {
      return 0;
    }
    return std::min(value, limit);
  }
};

// The first of the sources in cpuN/`directory` that names a set holding the CPU itself; a set
// that leaves the CPU out is taken as unparsable.
template <size_t N>
bool ReadCpuSet(TreeReader& reader, uint32_t cpu, const char* directory,
                const SetSource (&sources)[N], CpuSet& set) {
  for (const SetSource& source : sources) {
    char path[96];
    std::snprintf(path, sizeof path, "cpu%u/%s/%s", cpu, directory, source.file);
    if (reader.ReadSet(reader.cpuDirectory, path, source.isList, set) && CpuSetContains(set, cpu)) {
      return true;
    }
  }
  return false;
}

bool MarkedOffline(TreeReader& reader, uint32_t cpu) {
  char path[32];
  std::snprintf(path, sizeof path, "cpu%u/online", cpu);
  uint64_t value = 0;
  return reader.Read(reader.cpuDirectory, path) && ParseDecimal(reader.text->View(), value) &&
         value == 0;
}

// Without an online list, a CPU directory counts unless its own online file holds 0. Only as
// many are asked as there are logical processors to describe; the CPUs after them count as
// online, since no record can show them.
uint32_t FindOnlineByDirectory(TreeReader& reader, LogicalProcessors& processors) {
  std::vector<uint32_t> numbers;
  int listed = ListNumberedEntries(reader.cpuDirectory, ".", "cpu", numbers);
  if (listed < 0) {
    return ErrorFromErrno(-listed);
  }
  for (uint32_t cpu : numbers) {
    bool describable = processors.count < MaximumLogicalProcessors;
    if (describable && MarkedOffline(reader, cpu)) {
      continue;
    }
    if (describable) {
      processors.cpu[processors.count++] = cpu;
    }
    processors.online.push_back({cpu, cpu});
  }
  NormalizeCpuSet(processors.online);
  if (processors.count == 0) {
    return numbers.empty() ? ErrorFileNotFound : ErrorNotSupported;
  }
  return 0;
}

uint32_t FindLogicalProcessors(TreeReader& reader, const char* root,
                               LogicalProcessors& processors) {
  reader.rootDirectory = OpenRootDirectory(root);
  if (reader.rootDirectory < 0) {
    return ErrorFromErrno(-reader.rootDirectory);
  }
  reader.cpuDirectory = OpenDirectoryBeneath(reader.rootDirectory, "devices/system/cpu");
  if (reader.cpuDirectory < 0) {
    return ErrorFromErrno(-reader.cpuDirectory);
  }
  if (!reader.ReadSet(reader.cpuDirectory, "online", true, processors.online)) {
    bool refused = reader.text->error == EACCES || reader.text->error == EPERM;
    uint32_t error = FindOnlineByDirectory(reader, processors);
    return error != 0 && refused ? ErrorAccessDenied : error;
  }
  for (const CpuRange& range : processors.online) {
    for (uint64_t cpu = range.first;
         cpu <= range.last && processors.count < MaximumLogicalProcessors; ++cpu) {
      processors.cpu[processors.count++] = static_cast<uint32_t>(cpu);
    }
  }
  return 0;
}

// Splits the logical processors into groups, each read from the first of its CPUs that no
// earlier group holds; a CPU whose files name nothing gets `fallback` less the groups so far.
template <size_t N, typename Add>
void GroupProcessors(TreeReader& reader, const LogicalProcessors& processors,
                     const SetSource (&sources)[N], bool fallbackToAll, Add add) {
  uint64_t claimed = 0;
  for (uint32_t k = 0; k < processors.count; ++k) {
    if (claimed & Bit(k)) {
      continue;
    }
    CpuSet set;
    bool found = ReadCpuSet(reader, processors.cpu[k], "topology", sources, set);
    uint64_t mask = found ? MaskOf(processors, set)
                          : (fallbackToAll ? AllLogicalProcessors(processors) : Bit(k));
    mask &= ~claimed;
    claimed |= mask;
    add(mask, found ? CountCommonCpus(set, processors.online) : 1);
  }
}

std::vector<Core> FindCores(TreeReader& reader, const LogicalProcessors& processors) {
  std::vector<Core> cores;
  GroupProcessors(reader, processors, CoreSources, false, [&](uint64_t mask, uint64_t online) {
    cores.push_back({mask, online > 1});
  });
  return cores;
}

std::vector<uint64_t> FindPackages(TreeReader& reader, const LogicalProcessors& processors) {
  std::vector<uint64_t> packages;
  GroupProcessors(reader, processors, PackageSources, true,
                  [&](uint64_t mask, uint64_t) { packages.push_back(mask); });
  return packages;
}

bool ReadCacheType(std::string_view text, int32_t& type) {
  if (text == "Data") {
    type = CacheData;
  } else if (text == "Instruction") {
    type = CacheInstruction;
  } else if (text == "Unified") {
    type = CacheUnified;
  } else {
    return false;
  }
  return true;
}

// The attributes of one cache index; false when it has no level or a type without a record.
bool ReadCacheDescriptor(TreeReader& reader, uint32_t cpu, uint32_t index,
                         CacheDescriptor& descriptor) {
  char path[96];
  auto attribute = [&](const char* name) {
    std::snprintf(path, sizeof path, "cpu%u/cache/index%u/%s", cpu, index, name);
    return path;
  };
  uint64_t level = 0;
  if (!reader.Read(reader.cpuDirectory, attribute("level")) ||
      !ParseDecimal(reader.text->View(), level)) {
    return false;
  }
  if (!reader.Read(reader.cpuDirectory, attribute("type")) ||
      !ReadCacheType(reader.text->View(), descriptor.Type)) {
    return false;
  }
  descriptor.Level = static_cast<uint8_t>(std::min<uint64_t>(level, UINT8_MAX));
  uint64_t size = 0;
  if (!reader.Read(reader.cpuDirectory, attribute("size")) ||
      !ParseCacheSize(reader.text->View(), size)) {
    size = 0;
  }
  descriptor.Size = static_cast<uint32_t>(std::min<uint64_t>(size, UINT32_MAX));
  descriptor.LineSize = static_cast<uint16_t>(
      reader.ReadNumber(reader.cpuDirectory, attribute("coherency_line_size"), UINT16_MAX));
  uint64_t ways =
      reader.ReadNumber(reader.cpuDirectory, attribute("ways_of_associativity"), UINT8_MAX);
  // The kernel leaves ways at 0 for a fully associative cache, which has a single set.
  if (ways == 0 &&
      reader.ReadNumber(reader.cpuDirectory, attribute("number_of_sets"), UINT64_MAX) == 1) {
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

uint64_t ReadCacheSharing(TreeReader& reader, const LogicalProcessors& processors, uint32_t k,
                          uint32_t index) {
  char directory[32];
  std::snprintf(directory, sizeof directory, "cache/index%u", index);
  CpuSet set;
  return ReadCpuSet(reader, processors.cpu[k], directory, SharingSources, set)
             ? MaskOf(processors, set)
             : Bit(k);
}

bool Covers(const std::vector<IndexSharing>& sharings, uint32_t index, uint32_t k) {
  return std::any_of(sharings.begin(), sharings.end(), [&](const IndexSharing& sharing) {
    return sharing.index == index && (sharing.mask & Bit(k));
  });
}

bool CoversEveryIndex(const std::vector<IndexSharing>& sharings, uint32_t k) {
  return !sharings.empty() &&
         std::all_of(sharings.begin(), sharings.end(), [&](const IndexSharing& sharing) {
           return Covers(sharings, sharing.index, k);
         });
}

// The caches of logical processor k that the core's earlier processors did not show.
void FindProcessorCaches(TreeReader& reader, const LogicalProcessors& processors, uint32_t k,
                         std::vector<IndexSharing>& coreSharings, CacheSearch& search) {
  char path[32];
  std::snprintf(path, sizeof path, "cpu%u/cache", processors.cpu[k]);
  std::vector<uint32_t> indices;
  ListNumberedEntries(reader.cpuDirectory, path, "index", indices);
  for (uint32_t index : indices) {
    if (Covers(coreSharings, index, k)) {
      continue;
    }
    IndexSharing sharing{index, ReadCacheSharing(reader, processors, k, index)};
    coreSharings.push_back(sharing);
    bool seen = std::any_of(search.known.begin(), search.known.end(), [&](const IndexSharing& s) {
      return s.index == sharing.index && s.mask == sharing.mask;
    });
    if (seen) {
      continue;
    }
    search.known.push_back(sharing);
    Cache cache{sharing.mask, {}};
    if (ReadCacheDescriptor(reader, processors.cpu[k], index, cache.descriptor)) {
      search.caches.push_back(cache);
    }
  }
}

// The threads of a core share its cache indices, so a processor whose every index is already
// known from a sibling needs no reading of its own.
std::vector<Cache> FindCaches(TreeReader& reader, const LogicalProcessors& processors,
                              const std::vector<Core>& cores) {
  CacheSearch search;
  for (const Core& core : cores) {
    std::vector<IndexSharing> coreSharings;
    for (uint64_t rest = core.mask; rest != 0; rest &= rest - 1) {
      uint32_t k = LowestProcessor(rest);
      if (!CoversEveryIndex(coreSharings, k)) {
        FindProcessorCaches(reader, processors, k, coreSharings, search);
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

std::vector<NumaNode> FindNumaNodes(TreeReader& reader, const LogicalProcessors& processors) {
  std::vector<NumaNode> nodes;
  int nodeDirectory = OpenDirectoryBeneath(reader.rootDirectory, "devices/system/node");
  std::vector<uint32_t> numbers;
  if (nodeDirectory >= 0) {
    ListNumberedEntries(nodeDirectory, ".", "node", numbers);
  }
  for (uint32_t number : numbers) {
    char list[48];
    char map[48];
    std::snprintf(list, sizeof list, "node%u/cpulist", number);
    std::snprintf(map, sizeof map, "node%u/cpumap", number);
    CpuSet set;
    if (reader.ReadSet(nodeDirectory, list, true, set) ||
        reader.ReadSet(nodeDirectory, map, false, set)) {
      uint64_t mask = MaskOf(processors, set);
      if (mask != 0) {
        nodes.push_back({mask, number});
      }
    }
  }
  CloseDirectory(nodeDirectory);
  if (numbers.empty()) {
    nodes.push_back({AllLogicalProcessors(processors), 0});
  }
  return nodes;
}

void PutLittleEndian(uint8_t* bytes, uint64_t value, unsigned width) {
  for (unsigned i = 0; i < width; ++i) {
    bytes[i] = static_cast<uint8_t>(value >> (8 * i));
  }
}

void AppendRecord(std::vector<uint8_t>& records, uint64_t mask, int32_t relationship,
                  const uint8_t (&unionBytes)[16]) {
  uint8_t record[ProcessorRecordSize] = {};
  PutLittleEndian(record, mask, 8);
  PutLittleEndian(record + 8, static_cast<uint32_t>(relationship), 4);
  std::copy(std::begin(unionBytes), std::end(unionBytes), record + 16);
  records.insert(records.end(), std::begin(record), std::end(record));
}

void AppendCache(std::vector<uint8_t>& records, const Cache& cache) {
  uint8_t unionBytes[16] = {};
  unionBytes[0] = cache.descriptor.Level;
  unionBytes[1] = cache.descriptor.Associativity;
  PutLittleEndian(unionBytes + 2, cache.descriptor.LineSize, 2);
  PutLittleEndian(unionBytes + 4, cache.descriptor.Size, 4);
  PutLittleEndian(unionBytes + 8, static_cast<uint32_t>(cache.descriptor.Type), 4);
  AppendRecord(records, cache.mask, RelationCache, unionBytes);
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

// The caches that `belongs` places, in listing order.
template <typename Belongs>
void AppendCaches(std::vector<uint8_t>& records, const std::vector<Cache>& caches,
                  std::vector<bool>& placed, Belongs belongs) {
  std::vector<Cache> chosen;
  for (size_t i = 0; i < caches.size(); ++i) {
    if (!placed[i] && belongs(caches[i].mask)) {
      placed[i] = true;
      chosen.push_back(caches[i]);
    }
  }
  std::stable_sort(chosen.begin(), chosen.end(), CacheOrder);
  for (const Cache& cache : chosen) {
    AppendCache(records, cache);
  }
}

// Packages by lowest processor, each with its cores and their own caches first, then the
// caches its cores share; then caches that span packages; then the NUMA nodes.
std::vector<uint8_t> ArrangeRecords(const std::vector<uint64_t>& packages,
                                    const std::vector<Core>& cores,
                                    const std::vector<Cache>& caches,
                                    const std::vector<NumaNode>& nodes) {
  std::vector<uint8_t> records;
  std::vector<bool> placed(caches.size(), false);
  const uint8_t none[16] = {};
  for (uint64_t package : packages) {
    for (const Core& core : cores) {
      if ((Bit(LowestProcessor(core.mask)) & package) == 0) {
        continue;
      }
      const uint8_t flags[16] = {static_cast<uint8_t>(core.multithreaded ? 1 : 0)};
      AppendRecord(records, core.mask, RelationProcessorCore, flags);
      AppendCaches(records, caches, placed, [&](uint64_t mask) { return Within(mask, core.mask); });
    }
    AppendRecord(records, package, RelationProcessorPackage, none);
    AppendCaches(records, caches, placed, [&](uint64_t mask) { return Within(mask, package); });
  }
  AppendCaches(records, caches, placed, [](uint64_t) { return true; });
  for (const NumaNode& node : nodes) {
    uint8_t number[16] = {};
    PutLittleEndian(number, node.number, 4);
    AppendRecord(records, node.mask, RelationNumaNode, number);
  }
  return records;
}

}  // namespace

SysfsTopology ReadSysfsTopology(const char* root) {
  SysfsTopology topology;
  TreeReader reader;
  LogicalProcessors processors;
  topology.error = FindLogicalProcessors(reader, root, processors);
  if (topology.error != 0) {
    return topology;
  }
  std::vector<Core> cores = FindCores(reader, processors);
  std::vector<uint64_t> packages = FindPackages(reader, processors);
  std::vector<Cache> caches = FindCaches(reader, processors, cores);
  std::vector<NumaNode> nodes = FindNumaNodes(reader, processors);
  topology.records = ArrangeRecords(packages, cores, caches, nodes);
  return topology;
}
