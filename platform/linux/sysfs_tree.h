#pragma once

#include <cstdint>
#include <string_view>

#include "platform/linux/cpu_set.h"
#include "platform/linux/reading_outcome.h"
#include "platform/linux/sysfs_file.h"

// A sysfs tree opened for reading: its `cpu` and `node` directories, the one buffer that every
// attribute is read into in turn, and the heap that everything read from it lives on. Every
// read names its file by a printf-style path relative to one of the two directories, so no
// caller builds a path of its own.
//
// Whatever a read meets but absence, and a heap that runs out, is noted on the reading's
// outcome: the caller goes on as if the file were missing, and nothing more is read.
struct SysfsTree {
  LayerHeap& heap;
  const SysfsFiles& files;
  int rootDirectory = -1;
  int cpuDirectory = -1;
  int nodeDirectory = -1;  // -1 when the tree has no NUMA nodes
  SysfsText* text = nullptr;
  ReadingOutcome outcome;
  uint32_t absentFiles = 0;  // how many files the reading found absent so far

  SysfsTree(LayerHeap& treeHeap, const SysfsFiles& treeFiles) : heap(treeHeap), files(treeFiles) {}
  SysfsTree(const SysfsTree&) = delete;
  SysfsTree& operator=(const SysfsTree&) = delete;
  ~SysfsTree();
};

// Opens `root` and its devices/system/cpu and devices/system/node, and makes the text buffer.
// False, with the cause noted, when the root or the cpu directory cannot be opened (their
// absence leaves no CPU to find) or the buffer cannot be had; a missing node directory is no
// error.
bool OpenSysfsTree(const char* root, SysfsTree& tree);

// Whether the reading is decided: a read failed or met a change, or the heap ran out.
bool TreeReadingDecided(const SysfsTree& tree);

// The reading's outcome, with a heap that ran out noted on it, the one place where that is
// noted. The tree is left with a fresh outcome, for what is read after the reading.
ReadingOutcome TakeTreeOutcome(SysfsTree& tree);

// How a CPU set file is written: ParseCpuList or ParseCpuMask.
using CpuSetParser = bool (*)(std::string_view text, CpuSet& set);

// The typed reads. Each returns false when the file is missing, unreadable or does not parse;
// an unreadable one has marked the tree.
[[gnu::format(printf, 4, 5)]] bool ReadTreeText(SysfsTree& tree, int directory,
                                                std::string_view& text, const char* format, ...);
[[gnu::format(printf, 4, 5)]] bool ReadTreeNumber(SysfsTree& tree, int directory, uint64_t& value,
                                                  const char* format, ...);
[[gnu::format(printf, 5, 6)]] bool ReadTreeCpuSet(SysfsTree& tree, int directory,
                                                  CpuSetParser parse, CpuSet& set,
                                                  const char* format, ...);

// The numbers N of the entries named `prefix` followed by N in a directory, ascending; none when
// the directory is missing or unreadable.
[[gnu::format(printf, 5, 6)]] void ListTreeEntries(SysfsTree& tree, int directory,
                                                   std::string_view prefix,
                                                   HeapArray<uint32_t>& numbers, const char* format,
                                                   ...);
