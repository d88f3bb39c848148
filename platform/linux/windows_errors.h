#pragma once

#include <cstdint>

// The Windows error codes that this layer's kernel32 sets, and how a failed system call's errno
// becomes one of them.

using DWORD = uint32_t;

constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr DWORD ERROR_NOT_SUPPORTED = 50;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
constexpr DWORD ERROR_MOD_NOT_FOUND = 126;
constexpr DWORD ERROR_PROC_NOT_FOUND = 127;
constexpr DWORD ERROR_NOACCESS = 998;

// Absent files and directories are ERROR_FILE_NOT_FOUND, refusals ERROR_ACCESS_DENIED, a
// shortage of memory ERROR_NOT_ENOUGH_MEMORY, anything else ERROR_NOT_SUPPORTED.
DWORD ErrorFromErrno(int error);
