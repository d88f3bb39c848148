#include "platform/linux/processor_group.h"

#include <algorithm>

#include "platform/linux/group_rule.h"

namespace {

// What the group rule's lookups read.
struct GroupSource {
  SysfsTree& tree;
  const NodeMembership& nodes;
  const GroupInputs& inputs;
  RememberedSets& remembered;
};

// Node `node`'s distance file, turned from the order of every nodeN of the tree into the order
// of the rule's nodes.
bool ReadDistances(uint32_t node, HeapArray<uint64_t>& row, void* context) {
  const auto& source = *static_cast<const GroupSource*>(context);
  const HeapArray<uint32_t>& numbers = source.nodes.numbers;
  HeapArray<uint64_t> distances(source.tree.heap);
  if (!ReadNodeDistances(source.tree, source.nodes, source.inputs.nodes[node].number, distances)) {
    return false;
  }
  row.clear();
  for (const GroupNode& to : source.inputs.nodes) {
    auto at = std::lower_bound(numbers.begin(), numbers.end(), to.number);
    bool known = to.listed && at != numbers.end() && *at == to.number;
    if (!row.push_back(known ? distances[static_cast<size_t>(at - numbers.begin())] : 0)) {
      return false;
    }
  }
  return true;
}

bool ReadPackage(uint32_t cpu, CpuSet& cpus, void* context) {
  auto& source = *static_cast<GroupSource*>(context);
  return ReadPackageSet(source.tree, source.remembered, cpu, cpus);
}

bool ReadCore(uint32_t cpu, CpuSet& cpus, void* context) {
  auto& source = *static_cast<GroupSource*>(context);
  return ReadCoreSet(source.tree, source.remembered, cpu, cpus);
}

// The online CPUs in the rule's nodes: each node's runs, and the online CPUs that no node
// lists, in CPU order.
void AddOnlineCpus(const NodeMembership& nodes, const CpuSet& online, GroupInputs& inputs) {
  CpuSet listed(inputs.runs.heap());
  for (const NodeRun& run : nodes.runs) {
    listed.push_back({run.first, run.last});
  }
  CpuSet unlisted(inputs.runs.heap());
  SubtractCpuSet(online, listed, unlisted);
  const NodeRun* run = nodes.runs.begin();
  const CpuRange* range = unlisted.begin();
  while (run != nodes.runs.end() || range != unlisted.end()) {
    if (range == unlisted.end() || (run != nodes.runs.end() && run->first < range->first)) {
      AddGroupRun(inputs, {run->first, run->last}, true, run->number);
      ++run;
    } else {
      AddGroupRun(inputs, *range, false, 0);
      ++range;
    }
  }
}

// The present CPUs that are offline, each in the node that its own entries name. Where none is,
// or at most a group's CPUs are present (every online CPU is then in the one group whatever the
// nodes hold), no node is looked for and none is added.
void AddOfflineCpus(SysfsTree& tree, const NodeMembership& nodes, const CpuSet& online,
                    GroupInputs& inputs) {
  CpuSet present(tree.heap);
  if (!ReadPresentCpus(tree, present)) {
    return;  // each node's capacity is its online CPUs
  }
  CpuSet offline(tree.heap);
  SubtractCpuSet(present, online, offline);
  if (offline.empty() || CountCpus(online) + CountCpus(offline) <= MaximumLogicalProcessors) {
    return;
  }
  HeapArray<NodeRun> listed(tree.heap);
  CpuSet unlisted(tree.heap);
  ReadOfflineNodes(tree, nodes, offline, listed, unlisted);
  for (const NodeRun& run : listed) {
    AddOfflineGroupCpus(inputs, {run.first, run.last}, true, run.number);
  }
  for (const CpuRange& range : unlisted) {
    AddOfflineGroupCpus(inputs, range, false, 0);
  }
}

}  // namespace

void FindProcessorGroup(SysfsTree& tree, const CpuSet& online, const NodeMembership& nodes,
                        RememberedSets& remembered, CpuSet& group) {
  GroupInputs inputs(tree.heap);
  AddOnlineCpus(nodes, online, inputs);
  AddOfflineCpus(tree, nodes, online, inputs);
  GroupSource source{tree, nodes, inputs, remembered};
  FormFirstGroup(inputs, {ReadDistances, ReadPackage, ReadCore, &source}, group);
}
