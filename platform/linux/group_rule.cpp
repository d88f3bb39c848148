#include "platform/linux/group_rule.h"

#include <algorithm>

#include "platform/linux/logical_processors.h"

namespace {

// What a grouping moves whole: one node, or the nodes that share a package.
struct Unit {
  uint64_t capacity;      // the present CPUs of its nodes
  uint32_t lowestCpu;     // its lowest present CPU
  uint32_t leadNode;      // the node of that CPU
  bool listed;            // holds a listed node, not only the CPUs that no node lists
  uint32_t lowestNumber;  // the lowest number of its listed nodes
  uint64_t distance;      // from the node that the group being formed began with
  uint32_t group;         // 0 while not grouped; else the group's ordinal, the first's 1
};

// One way of grouping: the unit of each node, by the node's place in the inputs, and the units.
struct Grouping {
  HeapArray<uint32_t> unitOf;
  HeapArray<Unit> units;

  explicit Grouping(LayerHeap& heap) : unitOf(heap), units(heap) {}
};

// The distance rows asked so far, each node's once, however many groups and groupings need it.
struct DistanceRows {
  HeapArray<uint32_t> nodes;  // the node each row was asked for
  HeapArray<uint64_t> rows;   // a row a node, a value for each node; all 0 where unknown

  explicit DistanceRows(LayerHeap& heap) : nodes(heap), rows(heap) {}
};

// Node `node`'s distances, asked the first time only; none where the heap ran short.
const uint64_t* DistancesFrom(const GroupInputs& inputs, const GroupLookups& lookups, uint32_t node,
                              DistanceRows& asked) {
  size_t width = inputs.nodes.size();
  auto at = std::find(asked.nodes.begin(), asked.nodes.end(), node);
  if (at == asked.nodes.end()) {
    HeapArray<uint64_t> row(asked.rows.heap());
    if (!lookups.distances(node, row, lookups.context) || row.size() != width) {
      row.clear();  // every node as far as every other
    }
    size_t start = asked.rows.size();
    if (!asked.rows.resize(start + width) || !asked.nodes.push_back(node)) {
      return nullptr;
    }
    std::copy(row.begin(), row.end(), asked.rows.begin() + start);
    at = asked.nodes.end() - 1;
  }
  return asked.rows.data() + static_cast<size_t>(at - asked.nodes.begin()) * width;
}

// Numbers the units from 0 without gaps, in the order of the nodes, and gathers what each
// holds; `unitOf` names each node's unit by any number below the count of nodes.
void GatherUnits(const GroupInputs& inputs, Grouping& grouping) {
  HeapArray<uint32_t> numbered(grouping.unitOf.heap());
  for (uint32_t& unit : grouping.unitOf) {
    auto at = std::find(numbered.begin(), numbered.end(), unit);
    if (at == numbered.end()) {
      if (!numbered.push_back(unit)) {
        return;
      }
      at = numbered.end() - 1;
    }
    unit = static_cast<uint32_t>(at - numbered.begin());
  }
  if (!grouping.units.resize(numbered.size())) {
    return;
  }
  for (Unit& unit : grouping.units) {
    unit = {0, UINT32_MAX, 0, false, UINT32_MAX, 0, 0};
  }
  for (uint32_t i = 0; i < grouping.unitOf.size(); ++i) {
    const GroupNode& node = inputs.nodes[i];
    Unit& unit = grouping.units[grouping.unitOf[i]];
    unit.capacity += node.capacity;
    if (node.lowestCpu < unit.lowestCpu) {
      unit.lowestCpu = node.lowestCpu;
      unit.leadNode = i;
    }
    if (node.listed) {
      unit.listed = true;
      unit.lowestNumber = std::min(unit.lowestNumber, node.number);
    }
  }
}

// Each node a unit of its own.
void SeparateNodes(const GroupInputs& inputs, Grouping& grouping) {
  if (grouping.unitOf.resize(inputs.nodes.size())) {
    for (uint32_t i = 0; i < grouping.unitOf.size(); ++i) {
      grouping.unitOf[i] = i;
    }
    GatherUnits(inputs, grouping);
  }
}

// How far each unit not yet grouped is from node `from`: as near as its nearest node. Where
// `from` is the CPUs that no node lists, or its distances are unknown, every node is as far as
// every other; the CPUs that no node lists are farthest of all.
void MeasureDistances(const GroupInputs& inputs, const GroupLookups& lookups, uint32_t from,
                      DistanceRows& asked, Grouping& grouping) {
  const uint64_t* row =
      inputs.nodes[from].listed ? DistancesFrom(inputs, lookups, from, asked) : nullptr;
  for (Unit& unit : grouping.units) {
    unit.distance = UINT64_MAX;
  }
  for (uint32_t i = 0; i < grouping.unitOf.size(); ++i) {
    uint64_t distance = !inputs.nodes[i].listed ? UINT64_MAX : row ? row[i] : 0;
    Unit& unit = grouping.units[grouping.unitOf[i]];
    unit.distance = std::min(unit.distance, distance);
  }
}

bool Nearer(const Unit& a, const Unit& b) {
  if (a.distance != b.distance) {
    return a.distance < b.distance;
  }
  if (a.listed != b.listed) {
    return a.listed;
  }
  return a.lowestNumber < b.lowestNumber;
}

// Forms group `ordinal` of the units not yet grouped: unit `head`, then the whole units nearest
// to node `from` while the next still fits. A unit larger than a group fills groups of its own.
// Returns how many groups it took.
uint32_t FormGroup(const GroupInputs& inputs, const GroupLookups& lookups, uint32_t ordinal,
                   uint32_t head, uint32_t from, DistanceRows& asked, Grouping& grouping) {
  HeapArray<Unit>& units = grouping.units;
  Unit& begun = units[head];
  begun.group = ordinal;
  if (begun.capacity > MaximumLogicalProcessors) {
    return static_cast<uint32_t>((begun.capacity - 1) / MaximumLogicalProcessors + 1);
  }
  HeapArray<uint32_t> order(units.heap());
  for (uint32_t i = 0; i < units.size(); ++i) {
    if (units[i].group == 0) {
      order.push_back(i);
    }
  }
  if (order.empty() || begun.capacity == MaximumLogicalProcessors) {
    return 1;  // nothing can join: no distances are asked for it
  }
  MeasureDistances(inputs, lookups, from, asked, grouping);
  std::sort(order.begin(), order.end(),
            [&](uint32_t a, uint32_t b) { return Nearer(units[a], units[b]); });
  uint64_t size = begun.capacity;
  for (uint32_t i : order) {
    if (size + units[i].capacity > MaximumLogicalProcessors) {
      break;
    }
    size += units[i].capacity;
    units[i].group = ordinal;
  }
  return 1;
}

// The unit not yet grouped that holds the lowest present CPU; a grouped unit ranks after CPU
// 4294967295 too.
uint32_t LowestUngrouped(const HeapArray<Unit>& units) {
  auto lowest = std::min_element(units.begin(), units.end(), [](const Unit& a, const Unit& b) {
    return (a.group == 0 ? a.lowestCpu : UINT64_MAX) < (b.group == 0 ? b.lowestCpu : UINT64_MAX);
  });
  return static_cast<uint32_t>(lowest - units.begin());
}

// Groups every unit, the first group begun with the unit of node `boot`, the node of the lowest
// online CPU; those of the first group get group 1. Returns the number of groups. Each group
// takes at least the unit it begins with, so this ends even where memory ran short.
uint32_t FormGroups(const GroupInputs& inputs, const GroupLookups& lookups, uint32_t boot,
                    DistanceRows& asked, Grouping& grouping) {
  const HeapArray<Unit>& units = grouping.units;
  uint32_t groups = 0;
  size_t grouped = 0;
  while (grouped < units.size()) {
    uint32_t head = groups == 0 ? grouping.unitOf[boot] : LowestUngrouped(units);
    uint32_t from = groups == 0 ? boot : units[head].leadNode;
    groups += FormGroup(inputs, lookups, groups + 1, head, from, asked, grouping);
    grouped = static_cast<size_t>(
        std::count_if(units.begin(), units.end(), [](const Unit& unit) { return unit.group; }));
  }
  return groups;
}

// Moves the package of the lowest CPU of `remaining` out of it into `package`, keeping only the
// CPUs that `remaining` held; where the package is unknown, one package holds every CPU left.
// `scratch` is working room.
void TakeNextPackage(const GroupLookups& lookups, CpuSet& remaining, CpuSet& package,
                     CpuSet& scratch) {
  if (!lookups.package(remaining[0].first, scratch, lookups.context)) {
    scratch.clear();
    AddCpuSet(scratch, remaining);
  }
  IntersectCpuSets(remaining, scratch, package);
  SubtractCpuSet(remaining, package, scratch);
  std::swap(remaining, scratch);
}

// Calls `visit` with each node that holds some of `cpus`.
template <typename Visit>
void VisitNodesOf(const GroupInputs& inputs, const CpuSet& cpus, Visit visit) {
  const HeapArray<GroupRun>& runs = inputs.runs;
  for (const CpuRange& range : cpus) {
    auto run = std::upper_bound(runs.begin(), runs.end(), range.first,
                                [](uint32_t cpu, const GroupRun& r) { return cpu < r.first; });
    if (run != runs.begin() && std::prev(run)->last >= range.first) {
      --run;
    }
    for (; run != runs.end() && run->first <= range.last; ++run) {
      visit(run->node);
    }
  }
}

uint32_t Root(HeapArray<uint32_t>& parent, uint32_t i) {
  while (parent[i] != i) {
    i = parent[i] = parent[parent[i]];
  }
  return i;
}

// The CPUs of the runs that `keep` names by their node.
template <typename Keep>
void AddRunsOf(const GroupInputs& inputs, Keep keep, CpuSet& cpus) {
  for (const GroupRun& run : inputs.runs) {
    if (keep(run.node)) {
      cpus.push_back({run.first, run.last});
    }
  }
  NormalizeCpuSet(cpus);
}

// Unites the nodes that share a package into one unit, with the packages they share: the
// packages over every online CPU, each asked at its lowest CPU, so a node without online CPUs
// stays a unit of its own. A unit larger than a group leaves its nodes units of their own.
void UniteNodesSharingPackages(const GroupInputs& inputs, const GroupLookups& lookups,
                               Grouping& grouping) {
  LayerHeap& heap = grouping.unitOf.heap();
  HeapArray<uint32_t> parent(heap);  // of each node, towards the root that names its unit
  HeapArray<uint32_t>& unitOf = grouping.unitOf;
  if (!parent.resize(inputs.nodes.size()) || !unitOf.resize(inputs.nodes.size())) {
    return;
  }
  for (uint32_t i = 0; i < parent.size(); ++i) {
    parent[i] = i;
  }
  CpuSet remaining(heap);
  AddRunsOf(inputs, [](uint32_t) { return true; }, remaining);
  CpuSet package(heap);
  CpuSet scratch(heap);
  while (!remaining.empty()) {
    TakeNextPackage(lookups, remaining, package, scratch);
    uint32_t united = UINT32_MAX;
    VisitNodesOf(inputs, package, [&](uint32_t node) {
      uint32_t root = Root(parent, node);
      united = united == UINT32_MAX ? root : (parent[root] = Root(parent, united));
    });
  }
  HeapArray<uint64_t> unitCapacity(heap);
  if (!unitCapacity.resize(parent.size())) {
    return;
  }
  for (uint32_t i = 0; i < unitOf.size(); ++i) {
    unitOf[i] = Root(parent, i);
    unitCapacity[unitOf[i]] += inputs.nodes[i].capacity;
  }
  for (uint32_t i = 0; i < unitOf.size(); ++i) {
    if (unitCapacity[unitOf[i]] > MaximumLogicalProcessors) {
      unitOf[i] = i;
    }
  }
  GatherUnits(inputs, grouping);
}

// The grouping whose first group the records describe: whole packages where they take no more
// groups than whole nodes do.
const Grouping& ChooseGrouping(const Grouping& byNodes, uint32_t groupsByNodes,
                               const Grouping& byPackages, uint32_t groupsByPackages) {
  return groupsByPackages <= groupsByNodes ? byPackages : byNodes;
}

// The first group of whole units, begun with node `boot`'s.
void GroupWholeUnits(const GroupInputs& inputs, const GroupLookups& lookups, uint32_t boot,
                     CpuSet& group) {
  LayerHeap& heap = inputs.nodes.heap();
  DistanceRows asked(heap);
  Grouping byNodes(heap);
  SeparateNodes(inputs, byNodes);
  uint32_t groupsByNodes = FormGroups(inputs, lookups, boot, asked, byNodes);
  Grouping byPackages(heap);
  UniteNodesSharingPackages(inputs, lookups, byPackages);
  uint32_t groupsByPackages = FormGroups(inputs, lookups, boot, asked, byPackages);
  const Grouping& chosen = ChooseGrouping(byNodes, groupsByNodes, byPackages, groupsByPackages);
  AddRunsOf(
      inputs,
      [&](uint32_t node) {
        return node < chosen.unitOf.size() && chosen.unitOf[node] < chosen.units.size() &&
               chosen.units[chosen.unitOf[node]].group == 1;
      },
      group);
}

// Fills the group with whole cores of `remaining`, the online CPUs of a node larger than a
// group: package by package in the order of their lowest CPU, each package's cores by lowest
// CPU, until the next does not fit. A CPU whose core is unknown is a core of its own. The node's
// offline CPUs, cores of one CPU that come after these, add no CPU to describe.
void FillWithWholeCores(const GroupLookups& lookups, CpuSet& remaining, CpuSet& group) {
  LayerHeap& heap = remaining.heap();
  CpuSet inPackage(heap);
  CpuSet core(heap);
  CpuSet inCore(heap);
  CpuSet rest(heap);
  uint64_t size = 0;
  while (!remaining.empty() && size < MaximumLogicalProcessors) {
    TakeNextPackage(lookups, remaining, inPackage, rest);
    while (!inPackage.empty() && size < MaximumLogicalProcessors) {
      uint32_t cpu = inPackage[0].first;
      if (!lookups.core(cpu, core, lookups.context)) {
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

// The node `number` of the inputs, or of the unlisted CPUs where not `listed`, added where it is
// not there yet; none where the heap refuses.
GroupNode* NodeOfInputs(GroupInputs& inputs, bool listed, uint32_t number, uint32_t lowestCpu) {
  auto node = std::find_if(inputs.nodes.begin(), inputs.nodes.end(), [&](const GroupNode& n) {
    return n.listed == listed && (!listed || n.number == number);
  });
  if (node != inputs.nodes.end()) {
    return node;
  }
  if (!inputs.nodes.push_back({listed ? number : 0, listed, 0, lowestCpu})) {
    return nullptr;
  }
  return inputs.nodes.end() - 1;
}

uint64_t CountOf(CpuRange cpus) { return static_cast<uint64_t>(cpus.last) - cpus.first + 1; }

}  // namespace

void AddGroupRun(GroupInputs& inputs, CpuRange cpus, bool listed, uint32_t number) {
  GroupNode* node = NodeOfInputs(inputs, listed, number, cpus.first);
  if (!node) {
    return;
  }
  auto place = static_cast<uint32_t>(node - inputs.nodes.begin());
  if (!inputs.runs.empty() && inputs.runs.back().node == place &&
      static_cast<uint64_t>(inputs.runs.back().last) + 1 == cpus.first) {
    inputs.runs.back().last = cpus.last;
  } else if (!inputs.runs.push_back({cpus.first, cpus.last, place})) {
    return;
  }
  node->capacity += CountOf(cpus);
}

void AddOfflineGroupCpus(GroupInputs& inputs, CpuRange cpus, bool listed, uint32_t number) {
  GroupNode* node = NodeOfInputs(inputs, listed, number, cpus.first);
  if (node) {
    node->capacity += CountOf(cpus);
    node->lowestCpu = std::min(node->lowestCpu, cpus.first);
  }
}

void FormFirstGroup(const GroupInputs& inputs, const GroupLookups& lookups, CpuSet& group) {
  group.clear();
  uint64_t capacity = 0;
  for (const GroupNode& node : inputs.nodes) {
    capacity += node.capacity;
  }
  if (capacity <= MaximumLogicalProcessors || inputs.runs.empty()) {
    AddRunsOf(inputs, [](uint32_t) { return true; }, group);
    return;
  }
  uint32_t boot = inputs.runs[0].node;  // the node of the lowest online CPU
  if (inputs.nodes[boot].capacity <= MaximumLogicalProcessors) {
    GroupWholeUnits(inputs, lookups, boot, group);
    return;
  }
  CpuSet nodeCpus(group.heap());
  AddRunsOf(inputs, [&](uint32_t node) { return node == boot; }, nodeCpus);
  FillWithWholeCores(lookups, nodeCpus, group);
}
