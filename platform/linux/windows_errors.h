#pragma once

#include <cstdint>

// The Windows error codes that this layer's kernel32 sets, and how a failed system call's errno
// becomes one of them.

using DWORD = uint32_t;

constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_TOO_MANY_OPEN_FILES = 4;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr DWORD ERROR_NOT_SUPPORTED = 50;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
constexpr DWORD ERROR_MOD_NOT_FOUND = 126;
constexpr DWORD ERROR_PROC_NOT_FOUND = 127;
constexpr DWORD ERROR_FILENAME_EXCED_RANGE = 206;
constexpr DWORD ERROR_FILE_TOO_LARGE = 223;
constexpr DWORD ERROR_NOACCESS = 998;
constexpr DWORD ERROR_IO_DEVICE = 1117;
constexpr DWORD ERROR_RETRY = 1237;

// The Windows code of a failed call's cause: absent files and directories are
// ERROR_FILE_NOT_FOUND, refusals ERROR_ACCESS_DENIED, and so on; what Windows has no word for
// is ERROR_NOT_SUPPORTED. Never ERROR_INSUFFICIENT_BUFFER, which would ask for a larger block.
DWORD ErrorFromErrno(int error);
