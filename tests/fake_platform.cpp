/*
 * Stands in for the platform with functions that log each call and answer from the current script.
 * They are plain functions without a context argument, so the script, step position, counters and
 * block names are shared globals. FakePlatform resets them all and must run before any of the
 * functions is used.
 */
#include "tests/fake_platform.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <map>

namespace {

FakePlatformScript* script = nullptr;
size_t nextStep = 0;
uint32_t allocations = 0;
uint32_t lastError = 0;
std::map<const void*, uint32_t> blockNames;

void* ModuleHandle(const wchar_t* name) {
  script->events.push_back(std::wcscmp(name, L"kernel32") == 0 ? "module kernel32" : "module ?");
  // The address of the script pointer serves as the module handle, which ProcAddress checks for.
  return &script;
}

int Query(void* block, uint32_t* count) {
  script->events.push_back("query " + FakeBlockName(block) + " " + std::to_string(*count));
  // A query beyond the script's last step fails with an error of its own instead of reading past
  // the steps.
  if (nextStep >= script->steps.size()) {
    lastError = 0xDEAD;
    return 0;
  }
  const QueryStep& step = script->steps[nextStep++];
  if (!step.succeeds) {
    if (step.error == 122) {
      *count = step.count;
    }
    lastError = step.error;
    return 0;
  }
  // The copy is bounded by the caller's size and by the records at hand, whatever count the step
  // then reports.
  size_t copied = std::min<size_t>(*count, script->records.size());
  if (block && copied > 0) {
    std::memcpy(block, script->records.data(), copied);
  }
  *count = step.count;
  return 1;
}

LogicalProcessorInformationFunction ProcAddress(void* module, const char* name) {
  bool known = module == &script && std::strcmp(name, "GetLogicalProcessorInformation") == 0;
  script->events.push_back(known ? "proc GetLogicalProcessorInformation" : "proc ?");
  return known && !script->queryMissing ? Query : nullptr;
}

uint32_t LastError() {
  script->events.push_back("last error");
  return lastError;
}

void* Allocate(size_t size) {
  // Failed passes are counted too, so if the first allocation fails the next block is named "#2".
  ++allocations;
  script->events.push_back("allocate " + std::to_string(size));
  const auto& failing = script->failingAllocations;
  if (std::find(failing.begin(), failing.end(), allocations) != failing.end()) {
    return nullptr;
  }
  // A request for 0 bytes still gets one, so that null keeps meaning failure.
  void* block = std::calloc(1, size != 0 ? size : 1);
  blockNames[block] = allocations;
  return block;
}

void Release(void* block) {
  // The name is looked up before it is erased, else the event would show "?".
  script->events.push_back("release " + FakeBlockName(block));
  blockNames.erase(block);
  std::free(block);
}

}  // namespace

std::string FakeBlockName(const void* block) {
  if (!block) {
    return "none";
  }
  auto found = blockNames.find(block);
  return found == blockNames.end() ? "?" : "#" + std::to_string(found->second);
}

void ReleaseFakeBlocks() {
  for (const auto& [block, name] : blockNames) {
    std::free(const_cast<void*>(block));
  }
  blockNames.clear();
}

TopologyPlatform FakePlatform(FakePlatformScript& newScript) {
  ReleaseFakeBlocks();
  script = &newScript;
  nextStep = 0;
  allocations = 0;
  lastError = 0;
  blockNames.clear();
  return {ModuleHandle, ProcAddress, LastError, Allocate, Release};
}
