/*
 * Looks up the system's processor query through the platform's calls, retries it with a larger
 * block while it reports too little room, and returns the filled block or an exit code.
 */
#include "topology/query.h"

#include <cstdlib>

#include "driver/console.h"

namespace {

constexpr uint32_t ErrorInsufficientBuffer = 122;

ProcessorInformationResult Failure(int exitCode) {
  ProcessorInformationResult result;
  result.exitCode = exitCode;
  return result;
}

}  // namespace

// malloc(0) may return null, which would look like a failed allocation, so an empty request takes
// one byte.
void* AllocateBlock(size_t size) { return std::malloc(size != 0 ? size : 1); }

void ReleaseBlock(void* block) { std::free(block); }

ProcessorInformationResult QueryProcessorInformation(const TopologyPlatform& platform) {
  void* kernel32 = platform.GetModuleHandleW(L"kernel32");
  LogicalProcessorInformationFunction query =
      platform.GetProcAddress(kernel32, "GetLogicalProcessorInformation");
  if (!query) {
    PrintFormatted(L"\nGetLogicalProcessorInformation is not supported.\n");
    return Failure(1);
  }

  void* block = nullptr;
  uint32_t blockSize = 0;
  uint32_t count = 0;
  // The first call offers no block and a count of 0; a refusal for size leaves the wanted byte
  // count in `count` for the next allocation.
  while (!query(block, &count)) {
    if (platform.GetLastError() != ErrorInsufficientBuffer) {
      PrintFormatted(L"\nError %d\n", platform.GetLastError());
      return Failure(3);
    }
    platform.Release(block);
    block = platform.Allocate(count);
    if (!block) {
      PrintFormatted(L"\nError: Allocation failure\n");
      return Failure(2);
    }
    blockSize = count;
  }

  // Success on the first call leaves a null block and byteCount 0; with 96 bytes allocated and 120
  // claimed, byteCount is 96.
  ProcessorInformationResult result;
  result.buffer.block = static_cast<uint8_t*>(block);
  // The reports read byte-count bytes; a query that claims more than it was given is not believed.
  result.buffer.byteCount = count <= blockSize ? count : blockSize;
  return result;
}
