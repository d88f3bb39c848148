#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "topology/query.h"

// One call of the scripted query: it succeeds writing `count`, or fails with `error` (writing
// `count` as the size needed when the error is 122).
struct QueryStep {
  bool succeeds;
  uint32_t error;
  uint32_t count;
};

// A platform whose every operation follows a script and leaves a line in `events`, so that a
// test can check the order of calls, the sizes asked for and the blocks passed.
struct FakePlatformScript {
  bool queryMissing = false;
  std::vector<QueryStep> steps;
  std::vector<uint32_t> failingAllocations;  // the 1-based passes whose allocation fails
  std::vector<uint8_t> records;              // copied into the block by a successful call
  std::vector<std::string> events;
};

// Releases the blocks the fake allocated and nobody released, as a process exit would.
void ReleaseFakeBlocks();

// Installs `script` as the one the fake platform follows, after releasing the blocks left by
// the script before; the test keeps it alive.
TopologyPlatform FakePlatform(FakePlatformScript& script);

// The name the fake gives a block in its events: "#1" for the first allocated, "none" for none.
std::string FakeBlockName(const void* block);
