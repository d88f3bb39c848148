#pragma once

#include <cstdint>

#include "platform/linux/cpu_set.h"

// Which CPUs form the processor group that the records describe, decided over values read
// first and over lookups the rule calls only for what it needs, so that no file is read for a
// question it never asks.

// A node as the rule sees it. The CPUs that no node lists count as one more node, unlisted.
// Groups are formed by each node's capacity, the CPUs present in it, online or not, as Windows
// forms them when it starts; only the online CPUs are described.
struct GroupNode {
  uint32_t number;  // its nodeN; 0 when unlisted
  bool listed;
  uint64_t capacity;   // how many present CPUs it holds, its online ones (its runs) among them
  uint32_t lowestCpu;  // its lowest present CPU
};

// A run of online CPUs of one node, the node by its place in `GroupInputs::nodes`.
struct GroupRun {
  uint32_t first;
  uint32_t last;
  uint32_t node;
};

// Every online CPU, in the nodes that hold them.
struct GroupInputs {
  HeapArray<GroupNode> nodes;
  HeapArray<GroupRun> runs;  // in CPU order; no CPU in two

  explicit GroupInputs(LayerHeap& heap) : nodes(heap), runs(heap) {}
};

// Adds the online `cpus`, which lie above every online CPU added before, to node `number`, or to
// the unlisted CPUs where not `listed`.
void AddGroupRun(GroupInputs& inputs, CpuRange cpus, bool listed, uint32_t number);

// Adds present CPUs that are offline to a node's capacity, once every online CPU is added.
void AddOfflineGroupCpus(GroupInputs& inputs, CpuRange cpus, bool listed, uint32_t number);

// What the rule asks only when it needs the answer. Each is false where the machine does not
// say; a set it gives holds `cpu` itself.
struct GroupLookups {
  // How far node `node` (its place in the inputs) is from each node of the inputs, in their
  // order.
  bool (*distances)(uint32_t node, HeapArray<uint64_t>& row, void* context);
  // The CPUs of `cpu`'s package, and of its core.
  bool (*package)(uint32_t cpu, CpuSet& cpus, void* context);
  bool (*core)(uint32_t cpu, CpuSet& cpus, void* context);
  void* context;
};

// The online CPUs of the group that Windows would form around the lowest online CPU, as its boot
// processor's, counting every node by its capacity: every online CPU where at most 64 are
// present; else, where that CPU's node holds more than 64, its whole online cores, package by
// package, while the next still fits (its offline CPUs, each a core of one, come after them);
// else the first of the groups formed of whole units, the first begun with the unit of that
// CPU, each later one with the unit of the lowest present CPU not yet grouped, each filled with
// the units nearest to the node it began with (a unit as near as its nearest node, equally near
// ones by lowest node number) while the next still fits, where a unit is all the nodes whose
// online CPUs share a package, or each node alone where that takes fewer groups or the
// package's nodes hold more than 64, and the CPUs that no node lists are one more node, farthest
// of all. It asks each node's distances at most once, and only for a group that can still grow;
// packages and cores only of online CPUs.
void FormFirstGroup(const GroupInputs& inputs, const GroupLookups& lookups, CpuSet& group);
