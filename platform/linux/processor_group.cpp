#include "platform/linux/processor_group.h"

#include <algorithm>

namespace {

// A node that may join a group; the online CPUs that no node lists are one more, unlisted and
// numbered 0. `item` names what a grouping moves it with: itself, or the unit it belongs to.
struct Candidate {
  uint32_t number;
  bool listed;
  uint64_t cpus;
  uint32_t lowestCpu;
  uint32_t item;
};

void UnlistedCpus(const NodeMembership& nodes, const CpuSet& online, CpuSet& cpus) {
  CpuSet listed(cpus.heap());
  for (const NodeRun& run : nodes.runs) {
    listed.push_back({run.first, run.last});
  }
  SubtractCpuSet(online, listed, cpus);
}

void CandidateCpus(const NodeMembership& nodes, const CpuSet& online, const Candidate& candidate,
                   CpuSet& cpus) {
  if (candidate.listed) {
    NodeCpus(nodes, candidate.number, cpus);
  } else {
    UnlistedCpus(nodes, online, cpus);
  }
}

HeapArray<Candidate> FindCandidates(const NodeMembership& nodes, const CpuSet& online,
                                    LayerHeap& heap) {
  HeapArray<Candidate> candidates(heap);
  for (const NodeRun& run : nodes.runs) {
    uint64_t cpus = static_cast<uint64_t>(run.last) - run.first + 1;
    auto known = std::find_if(candidates.begin(), candidates.end(),
                              [&](const Candidate& other) { return other.number == run.number; });
    if (known != candidates.end()) {
      known->cpus += cpus;
    } else {
      candidates.push_back({run.number, true, cpus, run.first, 0});
    }
  }
  CpuSet unlisted(heap);
  UnlistedCpus(nodes, online, unlisted);
  if (!unlisted.empty()) {
    candidates.push_back({0, false, CountCpus(unlisted), unlisted[0].first, 0});
  }
  return candidates;
}

// The index of node `number`'s candidate, or of the unlisted CPUs'; the count when there is none.
size_t CandidateIndex(const HeapArray<Candidate>& candidates, bool listed, uint32_t number) {
  auto found = std::find_if(candidates.begin(), candidates.end(), [&](const Candidate& c) {
    return c.listed == listed && (!listed || c.number == number);
  });
  return static_cast<size_t>(found - candidates.begin());
}

size_t CandidateOfCpu(const NodeMembership& nodes, const HeapArray<Candidate>& candidates,
                      uint32_t cpu) {
  uint32_t number = 0;
  bool listed = NodeOfCpu(nodes, cpu, number);
  return CandidateIndex(candidates, listed, number);
}

// The distance files read so far, each node's once: what grouping in two ways asks twice.
struct DistanceRows {
  HeapArray<uint32_t> numbers;  // the node each row was read for
  HeapArray<uint64_t> rows;     // a row a node, as many values as nodes; all 0 where unknown

  explicit DistanceRows(LayerHeap& heap) : numbers(heap), rows(heap) {}
};

// Node `number`'s distances to every node, in the order of `nodes.numbers`; where its file gives
// none, every node is as far as every other.
const uint64_t* DistancesFrom(SysfsTree& tree, const NodeMembership& nodes, uint32_t number,
                              DistanceRows& known) {
  size_t width = nodes.numbers.size();
  auto at = std::find(known.numbers.begin(), known.numbers.end(), number);
  if (at == known.numbers.end()) {
    HeapArray<uint64_t> distances(tree.heap);
    if (!ReadNodeDistances(tree, nodes, number, distances)) {
      distances.clear();
    }
    size_t row = known.rows.size();
    if (!known.rows.resize(row + width) || !known.numbers.push_back(number)) {
      return nullptr;  // the heap ran short
    }
    std::copy(distances.begin(), distances.end(), known.rows.begin() + row);
    at = known.numbers.end() - 1;
  }
  return known.rows.data() + static_cast<size_t>(at - known.numbers.begin()) * width;
}

uint64_t Distance(const NodeMembership& nodes, const uint64_t* row, const Candidate& to) {
  if (!to.listed) {
    return UINT64_MAX;  // the CPUs that no node lists are farthest of all
  }
  auto at = std::lower_bound(nodes.numbers.begin(), nodes.numbers.end(), to.number);
  return row && at != nodes.numbers.end() ? row[at - nodes.numbers.begin()] : 0;
}

// What a grouping moves whole: a node, or a unit of nodes and packages.
struct Item {
  uint64_t cpus;
  uint32_t lowestCpu;
  bool listed;  // holds a node, not only CPUs that no node lists
  uint32_t lowestNode;
  uint64_t distance;  // from the node of the lowest CPU of the group being formed
  uint32_t group;     // 0 while not grouped; the first group is 1
};

HeapArray<Item> FindItems(const HeapArray<Candidate>& candidates, uint32_t count, LayerHeap& heap) {
  HeapArray<Item> items(heap);
  if (!items.resize(count)) {
    return items;
  }
  for (Item& item : items) {
    item = {0, UINT32_MAX, false, UINT32_MAX, 0, 0};
  }
  for (const Candidate& candidate : candidates) {
    if (candidate.item >= items.size()) {
      continue;  // the heap ran short while the items were numbered
    }
    Item& item = items[candidate.item];
    item.cpus += candidate.cpus;
    item.lowestCpu = std::min(item.lowestCpu, candidate.lowestCpu);
    if (candidate.listed) {
      item.listed = true;
      item.lowestNode = std::min(item.lowestNode, candidate.number);
    }
  }
  return items;
}

bool Nearer(const Item& a, const Item& b) {
  if (a.distance != b.distance) {
    return a.distance < b.distance;
  }
  if (a.listed != b.listed) {
    return a.listed;
  }
  return a.lowestNode < b.lowestNode;
}

// Each ungrouped item's distance from the node of `first`'s lowest CPU: that of its nearest node.
void SetDistances(SysfsTree& tree, const NodeMembership& nodes,
                  const HeapArray<Candidate>& candidates, const Item& first, DistanceRows& known,
                  HeapArray<Item>& items) {
  const uint64_t* row = nullptr;
  for (const Candidate& candidate : candidates) {
    if (candidate.listed && candidate.lowestCpu == first.lowestCpu) {
      row = DistancesFrom(tree, nodes, candidate.number, known);
    }
  }
  for (Item& item : items) {
    item.distance = UINT64_MAX;
  }
  for (const Candidate& candidate : candidates) {
    if (candidate.item < items.size()) {
      Item& item = items[candidate.item];
      item.distance = std::min(item.distance, Distance(nodes, row, candidate));
    }
  }
}

// Forms group `number` from the ungrouped items: the item of the lowest CPU, then further
// whole items nearest first while the next still fits. An item larger than a group fills groups
// of its own. Returns how many groups it took.
uint32_t FormGroup(SysfsTree& tree, const NodeMembership& nodes,
                   const HeapArray<Candidate>& candidates, uint32_t number, DistanceRows& known,
                   HeapArray<Item>& items) {
  auto first = std::min_element(items.begin(), items.end(), [](const Item& a, const Item& b) {
    return (a.group == 0 ? a.lowestCpu : UINT32_MAX) < (b.group == 0 ? b.lowestCpu : UINT32_MAX);
  });
  first->group = number;
  if (first->cpus > MaximumLogicalProcessors) {
    return static_cast<uint32_t>((first->cpus - 1) / MaximumLogicalProcessors + 1);
  }
  HeapArray<uint32_t> order(tree.heap);
  for (uint32_t i = 0; i < items.size(); ++i) {
    if (items[i].group == 0) {
      order.push_back(i);
    }
  }
  if (order.empty() || first->cpus == MaximumLogicalProcessors) {
    return 1;  // nothing can join: no distance file is read for it
  }
  SetDistances(tree, nodes, candidates, *first, known, items);
  std::sort(order.begin(), order.end(),
            [&](uint32_t a, uint32_t b) { return Nearer(items[a], items[b]); });
  uint64_t size = first->cpus;
  for (uint32_t i : order) {
    if (size + items[i].cpus > MaximumLogicalProcessors) {
      break;
    }
    size += items[i].cpus;
    items[i].group = number;
  }
  return 1;
}

// Groups every item; the items of the first group get group 1. Returns the number of groups.
uint32_t FormGroups(SysfsTree& tree, const NodeMembership& nodes,
                    const HeapArray<Candidate>& candidates, DistanceRows& known,
                    HeapArray<Item>& items) {
  uint32_t groups = 0;
  size_t grouped = 0;
  while (grouped < items.size() && !tree.heap.exhausted) {
    groups += FormGroup(tree, nodes, candidates, groups + 1, known, items);
    grouped = static_cast<size_t>(
        std::count_if(items.begin(), items.end(), [](const Item& item) { return item.group; }));
  }
  return groups;
}

// Moves the package of the lowest CPU of `remaining` out of it into `package`, keeping only the
// CPUs that `remaining` held; where that CPU's files name no package, one package holds every
// CPU left. `scratch` is working room.
void TakeNextPackage(SysfsTree& tree, TopologySetReadings& readings, CpuSet& remaining,
                     CpuSet& package, CpuSet& scratch) {
  if (!ReadPackageSet(tree, readings, remaining[0].first, scratch)) {
    scratch.clear();
    AddCpuSet(scratch, remaining);
  }
  IntersectCpuSets(remaining, scratch, package);
  SubtractCpuSet(remaining, package, scratch);
  std::swap(remaining, scratch);
}

// Calls `visit` with the index of each candidate that holds some of `cpus`.
template <typename Visit>
void VisitCandidatesOf(const NodeMembership& nodes, const HeapArray<Candidate>& candidates,
                       const CpuSet& cpus, Visit visit) {
  uint64_t listed = 0;
  for (const CpuRange& range : cpus) {
    auto run = std::upper_bound(nodes.runs.begin(), nodes.runs.end(), range.first,
                                [](uint32_t cpu, const NodeRun& r) { return cpu < r.first; });
    if (run != nodes.runs.begin() && std::prev(run)->last >= range.first) {
      --run;
    }
    for (; run != nodes.runs.end() && run->first <= range.last; ++run) {
      listed += std::min(run->last, range.last) - std::max(run->first, range.first) + 1;
      visit(CandidateIndex(candidates, true, run->number));
    }
  }
  if (listed < CountCpus(cpus)) {
    visit(candidates.size() - 1);  // the unlisted CPUs, always the last candidate
  }
}

// Numbers the candidates' items from 0 without gaps, in the order the candidates come; returns
// how many there are.
uint32_t NumberItems(HeapArray<Candidate>& candidates) {
  HeapArray<uint32_t> numbered(candidates.heap());
  for (Candidate& candidate : candidates) {
    auto at = std::find(numbered.begin(), numbered.end(), candidate.item);
    if (at == numbered.end()) {
      numbered.push_back(candidate.item);
      at = numbered.end() - 1;
    }
    candidate.item = static_cast<uint32_t>(at - numbered.begin());
  }
  return static_cast<uint32_t>(numbered.size());
}

uint32_t Root(HeapArray<uint32_t>& parent, uint32_t i) {
  while (parent[i] != i) {
    i = parent[i] = parent[parent[i]];
  }
  return i;
}

// Makes each candidate's item its unit: the nodes that share a package, with the packages they
// share, joined. The packages are those of the records, over every online CPU, each read at its
// lowest CPU. A unit larger than a group gives its nodes as items of their own.
uint32_t JoinUnits(SysfsTree& tree, TopologySetReadings& readings, const CpuSet& online,
                   const NodeMembership& nodes, HeapArray<Candidate>& candidates) {
  HeapArray<uint32_t> parent(tree.heap);
  for (uint32_t i = 0; i < candidates.size(); ++i) {
    parent.push_back(i);
  }
  CpuSet remaining(tree.heap);
  AddCpuSet(remaining, online);
  CpuSet package(tree.heap);
  CpuSet scratch(tree.heap);
  while (!remaining.empty() && parent.size() == candidates.size()) {
    TakeNextPackage(tree, readings, remaining, package, scratch);
    uint32_t joined = UINT32_MAX;
    VisitCandidatesOf(nodes, candidates, package, [&](size_t i) {
      uint32_t root = Root(parent, static_cast<uint32_t>(i));
      joined = joined == UINT32_MAX ? root : (parent[root] = Root(parent, joined));
    });
  }
  HeapArray<uint64_t> unitCpus(tree.heap);
  if (!unitCpus.resize(candidates.size())) {
    return NumberItems(candidates);  // the heap ran short: the reading fails, and counts nothing
  }
  for (uint32_t i = 0; i < candidates.size() && i < parent.size(); ++i) {
    candidates[i].item = Root(parent, i);
    unitCpus[candidates[i].item] += candidates[i].cpus;
  }
  for (uint32_t i = 0; i < candidates.size() && i < unitCpus.size(); ++i) {
    if (unitCpus[candidates[i].item] > MaximumLogicalProcessors) {
      candidates[i].item = i;
    }
  }
  return NumberItems(candidates);
}

// Whole cores of a node too large for a group, taken from `remaining`, the node's CPUs: package
// by package in the order of their lowest CPU, each package's cores by lowest CPU, until the
// next does not fit.
void JoinCores(SysfsTree& tree, TopologySetReadings& readings, CpuSet& remaining, CpuSet& group) {
  CpuSet inPackage(tree.heap);
  CpuSet core(tree.heap);
  CpuSet inCore(tree.heap);
  CpuSet rest(tree.heap);
  uint64_t size = 0;
  while (!remaining.empty() && size < MaximumLogicalProcessors) {
    TakeNextPackage(tree, readings, remaining, inPackage, rest);
    while (!inPackage.empty() && size < MaximumLogicalProcessors) {
      uint32_t cpu = inPackage[0].first;
      if (!ReadCoreSet(tree, readings, cpu, core)) {
        core.clear();
        core.push_back({cpu, cpu});
      }
      IntersectCpuSets(inPackage, core, inCore);
      size += CountCpus(inCore);
      if (size > MaximumLogicalProcessors) {
        return;
      }
      AddCpuSet(group, inCore);
      SubtractCpuSet(inPackage, inCore, rest);
      std::swap(inPackage, rest);
    }
  }
}

// The first group of whole nodes, or of whole units where that takes no more groups.
void JoinItems(SysfsTree& tree, TopologySetReadings& readings, const CpuSet& online,
               const NodeMembership& nodes, HeapArray<Candidate>& candidates, CpuSet& group) {
  DistanceRows known(tree.heap);
  for (uint32_t i = 0; i < candidates.size(); ++i) {
    candidates[i].item = i;
  }
  HeapArray<Item> byNodes =
      FindItems(candidates, static_cast<uint32_t>(candidates.size()), tree.heap);
  uint32_t groupsByNodes = FormGroups(tree, nodes, candidates, known, byNodes);
  HeapArray<Candidate> units(tree.heap);
  for (const Candidate& candidate : candidates) {
    units.push_back(candidate);
  }
  HeapArray<Item> byUnits =
      FindItems(units, JoinUnits(tree, readings, online, nodes, units), tree.heap);
  uint32_t groupsByUnits = FormGroups(tree, nodes, units, known, byUnits);
  bool whole = groupsByUnits <= groupsByNodes;
  const HeapArray<Candidate>& chosen = whole ? units : candidates;
  const HeapArray<Item>& items = whole ? byUnits : byNodes;
  CpuSet cpus(tree.heap);
  for (const Candidate& candidate : chosen) {
    if (candidate.item < items.size() && items[candidate.item].group == 1) {
      CandidateCpus(nodes, online, candidate, cpus);
      AddCpuSet(group, cpus);
    }
  }
}

}  // namespace

void FindProcessorGroup(SysfsTree& tree, const CpuSet& online, const NodeMembership& nodes,
                        TopologySetReadings& readings, CpuSet& group) {
  group.clear();
  if (CountCpus(online) <= MaximumLogicalProcessors) {
    AddCpuSet(group, online);
    return;
  }
  HeapArray<Candidate> candidates = FindCandidates(nodes, online, tree.heap);
  size_t first = CandidateOfCpu(nodes, candidates, online[0].first);
  if (first == candidates.size()) {
    return;  // the heap ran short
  }
  if (candidates[first].cpus <= MaximumLogicalProcessors) {
    JoinItems(tree, readings, online, nodes, candidates, group);
    return;
  }
  CpuSet nodeCpus(tree.heap);
  CandidateCpus(nodes, online, candidates[first], nodeCpus);
  JoinCores(tree, readings, nodeCpus, group);
}
