// The running Windows system behind cputopo's platform seams.

#include "platform/platform.h"
#include "platform/windows/win32.h"

namespace {

// The query is found at run time, never imported, so the program starts where it is missing.
LogicalProcessorInformationFunction ProcAddress(void* module, const char* procName) {
  return reinterpret_cast<LogicalProcessorInformationFunction>(
      Win32GetProcAddress(module, procName));
}

}  // namespace

// Windows needs nothing readied: a pipe whose reader has gone fails the write, nothing more.
void StartPlatform() {}

TopologyPlatform SystemTopologyPlatform() {
  return {Win32GetModuleHandle, ProcAddress, Win32GetLastError, AllocateBlock, ReleaseBlock};
}

ConsoleOutput StandardOutput() {
  return {Win32WriteStandardOutput, Win32StandardOutputIsCharacterDevice()};
}
