// The running Windows system behind cputopo's platform seams.

#include <cstdlib>

#include "driver/console.h"
#include "platform/windows/win32.h"
#include "topology/query.h"

namespace {

// The query is found at run time, never imported, so the program starts where it is missing.
LogicalProcessorInformationFunction ProcAddress(void* module, const char* procName) {
  return reinterpret_cast<LogicalProcessorInformationFunction>(
      Win32GetProcAddress(module, procName));
}

void* Allocate(size_t size) { return std::malloc(size != 0 ? size : 1); }

void Release(void* block) { std::free(block); }

}  // namespace

TopologyPlatform SystemTopologyPlatform() {
  return {Win32GetModuleHandle, ProcAddress, Win32GetLastError, Allocate, Release};
}

ConsoleOutput StandardOutput() {
  return {Win32WriteStandardOutput, Win32StandardOutputIsCharacterDevice()};
}
