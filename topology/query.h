#pragma once

#include <cstddef>
#include <cstdint>

#include "topology/records.h"

// The query's calling form: non-zero on success; on failure the platform's last error says why.
using LogicalProcessorInformationFunction = int (*)(void* block, uint32_t* byteCount);

// What the acquisition needs of the platform, as plain function pointers so that tests can
// stand in for any of them.
struct TopologyPlatform {
  void* (*GetModuleHandleW)(const wchar_t* moduleName);
  LogicalProcessorInformationFunction (*GetProcAddress)(void* module, const char* procName);
  uint32_t (*GetLastError)();
  void* (*Allocate)(size_t size);  // none when memory is exhausted; 0 bytes still gives a block
  void (*Release)(void* block);    // accepts none
};

// The standard library's heap, the same on every platform: a request for 0 bytes still gives a
// block, and releasing none does nothing.
void* AllocateBlock(size_t size);
void ReleaseBlock(void* block);

// On failure `exitCode` is 1, 2 or 3, its message is already printed, and `buffer` is empty.
struct ProcessorInformationResult {
  ProcessorInformationBuffer buffer;
  int exitCode = 0;
};

// Finds the query in kernel32 at run time and calls it with a block made anew, exactly as large
// as the query asks, until the records fit. A block of a failed pass is left to the process exit.
ProcessorInformationResult QueryProcessorInformation(const TopologyPlatform& platform);
