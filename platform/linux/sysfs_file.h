#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/linux/heap_array.h"

// Opens a directory below `directory` (a descriptor) for reading entries or as the base of
// further opens. Resolution stays beneath `directory`: no symbolic link or ".." leads out of it.
// Where the kernel has no openat2 (before 5.6) or refuses it, no symbolic link is followed.
// Returns the descriptor, or -errno.
int OpenDirectoryBeneath(int directory, const char* relativePath);

// An open of the root itself, the one place where an absolute path is taken.
int OpenRootDirectory(const char* root);

void CloseDirectory(int directory);

// Room for one sysfs attribute; lists of every CPU of a very large machine still fit.
constexpr size_t SysfsTextCapacity = size_t{64} * 1024;

struct SysfsText {
  alignas(8) char bytes[SysfsTextCapacity];  // also holds directory entries while they are listed
  size_t length = 0;
  int error = 0;  // errno of a failed open or read; EFBIG for a file that does not fit

  std::string_view View() const { return {bytes, length}; }
};

// Reads a small file beneath `directory` with one open and as few reads as it takes, dropping
// trailing white space and NUL bytes. Returns false, with `text.error` set, when it cannot.
bool ReadSysfsText(int directory, const char* relativePath, SysfsText& text);

// The numbers N of the entries named prefix followed by N, ascending, read through `scratch`.
// Returns -errno when the directory cannot be read, else 0.
int ListNumberedEntries(int directory, const char* relativePath, std::string_view prefix,
                        HeapArray<uint32_t>& numbers, SysfsText& scratch);
