#include "platform/linux/processor_group.h"

#include <algorithm>

namespace {

// A node that may join the group; the online CPUs that no node lists are one more, unlisted
// and numbered 0.
struct Candidate {
  uint32_t number;
  bool listed;
  uint64_t cpus;
  uint64_t distance;  // from the group's first node
};

bool SameCandidate(const Candidate& a, const Candidate& b) {
  return a.listed == b.listed && a.number == b.number;
}

HeapArray<Candidate> FindCandidates(const NumaNodes& nodes, const CpuSet& online, LayerHeap& heap) {
  HeapArray<Candidate> candidates(heap);
  uint64_t listedCpus = 0;
  for (const NodeRun& run : nodes.runs) {
    uint64_t cpus = static_cast<uint64_t>(run.last) - run.first + 1;
    listedCpus += cpus;
    auto known = std::find_if(candidates.begin(), candidates.end(),
                              [&](const Candidate& other) { return other.number == run.number; });
    if (known != candidates.end()) {
      known->cpus += cpus;
    } else {
      candidates.push_back({run.number, true, cpus, 0});
    }
  }
  uint64_t unlisted = CountCpus(online) - listedCpus;
  if (unlisted > 0) {
    candidates.push_back({0, false, unlisted, 0});
  }
  return candidates;
}

void CandidateCpus(const NumaNodes& nodes, const CpuSet& online, const Candidate& candidate,
                   CpuSet& cpus) {
  if (candidate.listed) {
    NodeCpus(nodes, candidate.number, cpus);
    return;
  }
  CpuSet listed(cpus.heap());
  for (const NodeRun& run : nodes.runs) {
    listed.push_back({run.first, run.last});
  }
  SubtractCpuSet(online, listed, cpus);
}

// Distances from the first node, where its distance file gives them; else every node is as
// far as every other. The unlisted CPUs are farthest.
void SetDistances(SysfsTree& tree, const NumaNodes& nodes, const Candidate& first,
                  HeapArray<Candidate>& candidates) {
  HeapArray<uint64_t> distances(tree.heap);
  bool known = first.listed && ReadNodeDistances(tree, nodes, first.number, distances);
  for (Candidate& candidate : candidates) {
    if (!candidate.listed) {
      candidate.distance = UINT64_MAX;
    } else if (known) {
      auto at = std::lower_bound(nodes.numbers.begin(), nodes.numbers.end(), candidate.number);
      candidate.distance = distances[static_cast<size_t>(at - nodes.numbers.begin())];
    }
  }
}

bool Nearer(const Candidate& a, const Candidate& b) {
  if (a.distance != b.distance) {
    return a.distance < b.distance;
  }
  if (a.listed != b.listed) {
    return a.listed;
  }
  return a.number < b.number;
}

// Whole nodes, nearest first, while the next still fits.
void JoinNodes(SysfsTree& tree, const NumaNodes& nodes, const CpuSet& online,
               HeapArray<Candidate>& candidates, const Candidate& first, CpuSet& group) {
  CandidateCpus(nodes, online, first, group);
  uint64_t size = first.cpus;
  auto others = std::remove_if(candidates.begin(), candidates.end(),
                               [&](const Candidate& c) { return SameCandidate(c, first); });
  candidates.resize(static_cast<size_t>(others - candidates.begin()));
  if (candidates.empty() || size >= MaximumLogicalProcessors) {
    return;
  }
  SetDistances(tree, nodes, first, candidates);
  std::sort(candidates.begin(), candidates.end(), Nearer);
  CpuSet cpus(tree.heap);
  for (const Candidate& candidate : candidates) {
    if (size + candidate.cpus > MaximumLogicalProcessors) {
      return;
    }
    size += candidate.cpus;
    CandidateCpus(nodes, online, candidate, cpus);
    AddCpuSet(group, cpus);
  }
}

// Whole cores of a node too large for a group, taken from `remaining`, the node's CPUs: package
// by package in the order of their lowest CPU, each package's cores by lowest CPU, until the
// next does not fit.
void JoinCores(SysfsTree& tree, TopologySetReadings& readings, CpuSet& remaining, CpuSet& group) {
  CpuSet package(tree.heap);
  CpuSet inPackage(tree.heap);
  CpuSet core(tree.heap);
  CpuSet inCore(tree.heap);
  CpuSet rest(tree.heap);
  uint64_t size = 0;
  while (!remaining.empty() && size < MaximumLogicalProcessors) {
    if (!ReadPackageSet(tree, readings, remaining[0].first, package)) {
      package.clear();
      AddCpuSet(package, remaining);  // one package holds every CPU left
    }
    IntersectCpuSets(remaining, package, inPackage);
    SubtractCpuSet(remaining, inPackage, rest);
    std::swap(remaining, rest);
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

}  // namespace

void FindProcessorGroup(SysfsTree& tree, const CpuSet& online, const NumaNodes& nodes,
                        TopologySetReadings& readings, CpuSet& group) {
  group.clear();
  if (CountCpus(online) <= MaximumLogicalProcessors) {
    AddCpuSet(group, online);
    return;
  }
  HeapArray<Candidate> candidates = FindCandidates(nodes, online, tree.heap);
  Candidate wanted{0, false, 0, 0};
  wanted.listed = NodeOfCpu(nodes, online[0].first, wanted.number);
  auto first = std::find_if(candidates.begin(), candidates.end(),
                            [&](const Candidate& c) { return SameCandidate(c, wanted); });
  if (first == candidates.end()) {
    return;  // the heap ran short
  }
  Candidate start = *first;
  if (start.cpus <= MaximumLogicalProcessors) {
    JoinNodes(tree, nodes, online, candidates, start, group);
    return;
  }
  CpuSet nodeCpus(tree.heap);
  CandidateCpus(nodes, online, start, nodeCpus);
  JoinCores(tree, readings, nodeCpus, group);
}
