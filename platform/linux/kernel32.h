#pragma once

#include <cstdint>

#include "platform/linux/sysfs_topology.h"

// The few kernel32 functions that cputopo calls, provided on Linux from sysfs, with the calling
// forms and contracts of their Windows namesakes.

using BOOL = int;
using DWORD = uint32_t;
using HMODULE = struct Kernel32Module*;
using FARPROC = void (*)();

constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_NOT_SUPPORTED = 50;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
constexpr DWORD ERROR_MOD_NOT_FOUND = 126;
constexpr DWORD ERROR_PROC_NOT_FOUND = 127;
constexpr DWORD ERROR_NOACCESS = 998;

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
