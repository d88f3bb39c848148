#include "platform/linux/numa_nodes.h"

#include <algorithm>

#include "platform/linux/sysfs_parse.h"

namespace {

bool ReadListedCpus(SysfsTree& tree, uint32_t number, CpuSet& set) {
  // The mask file is read only when the list file gives no set.
  return ReadTreeCpuSet(tree, tree.nodeDirectory, ParseCpuList, set, "node%u/cpulist", number) ||
         ReadTreeCpuSet(tree, tree.nodeDirectory, ParseCpuMask, set, "node%u/cpumap", number);
}

void AppendRuns(const CpuSet& set, uint32_t number, HeapArray<NodeRun>& runs) {
  for (const CpuRange& range : set) {
    runs.push_back({range.first, range.last, number});
  }
}

// The run that holds `cpu`, or none.
const NodeRun* RunOf(const NodeMembership& nodes, uint32_t cpu) {
  // Finds the first run starting above `cpu`, so only the one before it can hold `cpu`. With runs
  // 0-3 and 8-11, CPU 5 lands on 8-11, and 0-3 ends too early: none.
  auto after =
      std::upper_bound(nodes.runs.begin(), nodes.runs.end(), cpu,
                       [](uint32_t value, const NodeRun& run) { return value < run.first; });
  return after != nodes.runs.begin() && std::prev(after)->last >= cpu ? std::prev(after) : nullptr;
}

// The node that holds `cpu`; false for a CPU that no node lists.
bool NodeOfCpu(const NodeMembership& nodes, uint32_t cpu, uint32_t& number) {
  const NodeRun* run = RunOf(nodes, cpu);
  if (run) {
    number = run->number;
  }
  return run != nullptr;
}

// The lowest node of the tree that `cpu`'s own nodeN entries name; false where they name none.
bool NamedNode(SysfsTree& tree, const NodeMembership& nodes, uint32_t cpu, uint32_t& number) {
  HeapArray<uint32_t> named(tree.heap);
  ListTreeEntries(tree, tree.cpuDirectory, "node", named, "cpu%u", cpu);
  auto node = std::find_if(named.begin(), named.end(), [&](uint32_t candidate) {
    return std::binary_search(nodes.numbers.begin(), nodes.numbers.end(), candidate);
  });
  if (node != named.end()) {
    number = *node;
  }
  return node != named.end();
}

}  // namespace

void ReadNodeMembership(SysfsTree& tree, const CpuSet& online, NodeMembership& nodes) {
  if (tree.nodeDirectory >= 0) {
    ListTreeEntries(tree, tree.nodeDirectory, "node", nodes.numbers, ".");
  }
  if (nodes.numbers.empty()) {
    AppendRuns(online, 0, nodes.runs);
    return;
  }
  CpuSet unclaimed(tree.heap);  // the online CPUs that no lower node lists
  AddCpuSet(unclaimed, online);
  CpuSet listed(tree.heap);
  CpuSet own(tree.heap);
  CpuSet rest(tree.heap);
  // Ascending order decides who gets a CPU listed twice: if node 0 lists 0-3 and node 1 lists 2-5,
  // node 1 keeps 4-5.
  for (uint32_t number : nodes.numbers) {
    // The node stays in `numbers` without runs, so its place in the distance rows is kept.
    if (!ReadListedCpus(tree, number, listed)) {
      continue;
    }
    // `unclaimed` starts as the online set, so this also drops offline CPUs.
    IntersectCpuSets(unclaimed, listed, own);
    AppendRuns(own, number, nodes.runs);
    SubtractCpuSet(unclaimed, own, rest);
    std::swap(unclaimed, rest);
  }
  // Runs were added node by node, and nodes may interleave, as with 0-3,8-11 and 4-7; RunOf needs
  // them in CPU order.
  std::sort(nodes.runs.begin(), nodes.runs.end(),
            [](const NodeRun& a, const NodeRun& b) { return a.first < b.first; });
}

void ReadOfflineNodes(SysfsTree& tree, const NodeMembership& nodes, const CpuSet& offline,
                      HeapArray<NodeRun>& listed, CpuSet& unlisted) {
  if (nodes.numbers.empty()) {
    AppendRuns(offline, 0, listed);
    return;
  }
  HeapArray<uint32_t> numbers(tree.heap);
  ListTreeEntries(tree, tree.cpuDirectory, "cpu", numbers, ".");
  CpuSet folders(tree.heap);
  for (uint32_t cpu : numbers) {
    folders.push_back({cpu, cpu});
  }
  NormalizeCpuSet(folders);
  CpuSet withFolders(tree.heap);
  IntersectCpuSets(offline, folders, withFolders);
  SubtractCpuSet(offline, folders, unlisted);
  for (const CpuRange& range : withFolders) {
    for (uint64_t cpu = range.first; cpu <= range.last; ++cpu) {
      auto one = static_cast<uint32_t>(cpu);
      uint32_t number = 0;
      if (NamedNode(tree, nodes, one, number)) {
        listed.push_back({one, one, number});
      } else {
        unlisted.push_back({one, one});
      }
    }
  }
  NormalizeCpuSet(unlisted);
}

bool ReadNodeDistances(SysfsTree& tree, const NodeMembership& nodes, uint32_t number,
                       HeapArray<uint64_t>& distances) {
  std::string_view text;
  return tree.nodeDirectory >= 0 &&
         ReadTreeText(tree, tree.nodeDirectory, text, "node%u/distance", number) &&
         ParseDecimalList(text, distances) && distances.size() == nodes.numbers.size();
}

HeapArray<NumaNode> FindNumaNodes(const NodeMembership& nodes, const LogicalProcessors& processors,
                                  LayerHeap& heap) {
  HeapArray<NumaNode> found(heap);
  for (uint32_t k = 0; k < processors.count; ++k) {
    uint32_t number = 0;
    // A CPU of no node sets no bit, so the masks together may not cover every logical processor.
    if (!NodeOfCpu(nodes, processors.cpu[k], number)) {
      continue;
    }
    auto node = std::find_if(found.begin(), found.end(),
                             [&](const NumaNode& other) { return other.number == number; });
    if (node != found.end()) {
      node->mask |= ProcessorBit(k);
    } else {
      found.push_back({ProcessorBit(k), number});
    }
  }
  std::sort(found.begin(), found.end(),
            [](const NumaNode& a, const NumaNode& b) { return a.number < b.number; });
  return found;
}
