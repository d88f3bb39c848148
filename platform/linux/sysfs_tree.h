#pragma once

#include <cstdint>
#include <string_view>

#include "platform/linux/cpu_set.h"
#include "platform/linux/sysfs_file.h"

// A sysfs tree opened for reading: its `cpu` and `node` directories, the one buffer that every
// attribute is read into in turn, and the heap that everything read from it lives on. Every
// read names its file by a printf-style path relative to one of the two directories, so no
// caller builds a path of its own.
//
// A read that fails for any reason but absence marks the tree, as a refused request marks the
// heap: the caller goes on as if the file were missing, nothing more is read, and the reading
// as a whole then fails with `failure`, or is made again when `changed`.
struct SysfsTree {
  LayerHeap& heap;
  const SysfsFiles& files;
  int rootDirectory = -1;
  int cpuDirectory = -1;
  int nodeDirectory = -1;  // -1 when the tree has no NUMA nodes
  SysfsText* text = nullptr;
  uint32_t failure = 0;  // the Windows error code of the first read that failed
  bool changed = false;  // a file went away while it was read

  SysfsTree(LayerHeap& treeHeap, const SysfsFiles& treeFiles) : heap(treeHeap), files(treeFiles) {}
  SysfsTree(const SysfsTree&) = delete;
  SysfsTree& operator=(const SysfsTree&) = delete;
  ~SysfsTree();
};

// Opens `root` and its devices/system/cpu and devices/system/node, and makes the text buffer.
// Returns 0, or the Windows error code for a root or cpu directory that cannot be opened or a
// buffer that cannot be had; a missing node directory is no error.
uint32_t OpenSysfsTree(const char* root, SysfsTree& tree);

// What a call that failed with `error` says of the tree, marked on it: every failed open, read
// and listing of the tree comes here.
void NoteFileError(SysfsTree& tree, int error, FileStep step);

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
