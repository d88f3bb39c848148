#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/linux/heap_array.h"
#include "platform/linux/reading_outcome.h"

// How the layer reaches a tree's files, and waits while the kernel takes a CPU on- or offline:
// the system's own calls, or a stand-in that serves a tree from memory, counts every call and
// fails any of them. Each file call returns a descriptor, a byte count or 0, or -errno.
struct SysfsFiles {
  // The root directory itself, the one place where an absolute path is taken.
  int (*OpenRoot)(const char* root);
  // A file or directory below `directory`. Resolution stays beneath it: no symbolic link or ".."
  // leads out. A file is opened without blocking, so a FIFO or a device cannot hold the run.
  int (*Open)(int directory, const char* relativePath, bool asDirectory);
  long (*Read)(int file, char* bytes, size_t count);              // as read
  long (*ReadEntries)(int directory, char* bytes, size_t count);  // as getdents64
  void (*Close)(int descriptor);
  void (*Pause)(uint32_t milliseconds);  // the whole time, whatever signal comes
};

// The running system's calls. Where the kernel has no openat2 (before 5.6) or refuses it, each
// path is opened a component at a time and no symbolic link is followed.
const SysfsFiles& SystemSysfsFiles();

// A call of the seam that failed: its errno, 0 for none, and which call it was.
struct FailedCall {
  int error = 0;
  FileStep step = FileStep::Open;
};

// Room for one sysfs attribute; lists of every CPU of a very large machine still fit. A file
// that fills it is too large, since its end cannot be told from a full buffer.
constexpr size_t SysfsTextCapacity = size_t{64} * 1024;

struct SysfsText {
  alignas(8) char bytes[SysfsTextCapacity];  // also holds directory entries while they are listed
  size_t length = 0;

  std::string_view View() const { return {bytes, length}; }
};

// Reads a small file beneath `directory` with one open and as few reads as it takes, dropping
// trailing white space and NUL bytes. Returns the call that failed, EFBIG for a file that does
// not fit; the descriptor is closed before it returns.
FailedCall ReadSysfsText(const SysfsFiles& files, int directory, const char* relativePath,
                         SysfsText& text);

// The numbers N of the entries named prefix followed by N, ascending, read through `scratch`.
// Returns the call that failed when the directory cannot be read; `numbers` is then empty.
FailedCall ListNumberedEntries(const SysfsFiles& files, int directory, const char* relativePath,
                               std::string_view prefix, HeapArray<uint32_t>& numbers,
                               SysfsText& scratch);
