/*
 * Answers a processor topology query from records read out of sysfs, and gives access to that
 * query through a module handle and a lookup by name. The handle is just the address of a static
 * object, which the lookup compares. Failures store their code per thread, and success does not
 * reset it, so the code has meaning only after a failed call.
 */
#include "platform/linux/kernel32.h"

#include <cstring>

struct Kernel32Module {};

namespace {

thread_local DWORD lastError = 0;

Kernel32Module kernel32Module;

// Folds only A to Z of `a`, so `b` must already be lower case.
bool SameLetters(const wchar_t* a, const char* b) {
  for (; *a && *b; ++a, ++b) {
    wchar_t lower = (*a >= L'A' && *a <= L'Z') ? *a - L'A' + L'a' : *a;
    if (lower != static_cast<wchar_t>(*b)) {
      return false;
    }
  }
  return *a == 0 && *b == 0;
}

BOOL Fail(DWORD error) {
  lastError = error;
  return 0;
}

}  // namespace

HMODULE GetModuleHandleW(const wchar_t* moduleName) {
  if (moduleName &&
      (SameLetters(moduleName, "kernel32") || SameLetters(moduleName, "kernel32.dll"))) {
    return &kernel32Module;
  }
  lastError = ERROR_MOD_NOT_FOUND;
  return nullptr;
}

FARPROC GetProcAddress(HMODULE module, const char* procName) {
  if (module == &kernel32Module && procName &&
      std::strcmp(procName, "GetLogicalProcessorInformation") == 0) {
    return reinterpret_cast<FARPROC>(&GetLogicalProcessorInformation);
  }
  lastError = ERROR_PROC_NOT_FOUND;
  return nullptr;
}

DWORD GetLastError() { return lastError; }

BOOL ServeLogicalProcessorInformation(const SysfsTopology& topology, void* buffer,
                                      DWORD* returnLength) {
  if (!returnLength) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  if (topology.error != 0) {
    return Fail(topology.error);
  }
  const auto size = static_cast<DWORD>(topology.records.size());
  // Checked before the buffer, so a caller can pass null with length 0 to learn the size, then
  // call again.
  if (*returnLength < size) {
    *returnLength = size;
    return Fail(ERROR_INSUFFICIENT_BUFFER);
  }
  if (!buffer && *returnLength > 0) {
    return Fail(ERROR_NOACCESS);
  }
  if (size > 0) {
    std::memcpy(buffer, topology.records.data(), size);
  }
  *returnLength = size;
  return 1;
}

BOOL GetLogicalProcessorInformation(void* buffer, DWORD* returnLength) {
  // Initialized once even when threads race here; a failed read is kept too, and every later call
  // reports it.
  static const SysfsTopology topology = ReadSysfsTopology("/sys");
  return ServeLogicalProcessorInformation(topology, buffer, returnLength);
}
