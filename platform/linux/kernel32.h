#pragma once

#include <cstdint>

#include "platform/linux/sysfs_topology.h"
#include "platform/linux/windows_errors.h"

// The few kernel32 functions that cputopo calls, provided on Linux from sysfs, with the calling
// forms and contracts of their Windows namesakes.

using BOOL = int;
using HMODULE = struct Kernel32Module*;
using FARPROC = void (*)();

// This layer's own module handle for "kernel32" (or "kernel32.dll", in any case); none otherwise.
HMODULE GetModuleHandleW(const wchar_t* moduleName);

// The query for "GetLogicalProcessorInformation" on this layer's module; none for anything else.
FARPROC GetProcAddress(HMODULE module, const char* procName);

// The calling thread's last error, as the functions above set it.
DWORD GetLastError();

// Copies the records of /sys, read at the first call and kept for the process, into `buffer`.
BOOL GetLogicalProcessorInformation(void* buffer, DWORD* returnLength);

// The query's contract over a given topology, for the function above and for tests.
BOOL ServeLogicalProcessorInformation(const SysfsTopology& topology, void* buffer,
                                      DWORD* returnLength);
