#include "platform/linux/sysfs_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/linux/sysfs_parse.h"

namespace {

// openat2 keeps every path beneath the directory it starts from; kernels before 5.6 lack it,
// and there plain openat serves, with the same fixed relative paths.
int OpenBeneath(int directory, const char* relativePath, int flags) {
  static bool haveOpenat2 = true;
  if (haveOpenat2) {
    open_how how{};
    how.flags = static_cast<__u64>(static_cast<unsigned>(flags | O_CLOEXEC));
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    long fd = syscall(SYS_openat2, directory, relativePath, &how, sizeof how);
    if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) {
      return fd >= 0 ? static_cast<int>(fd) : -errno;
    }
    haveOpenat2 = false;
  }
  int fd = openat(directory, relativePath, flags | O_CLOEXEC);
  return fd >= 0 ? fd : -errno;
}

constexpr ssize_t SmallestPage = 4096;

bool IsTrailingFiller(char c) {
  return c == '\0' || c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

}  // namespace

int OpenDirectoryBeneath(int directory, const char* relativePath) {
  return OpenBeneath(directory, relativePath, O_RDONLY | O_DIRECTORY);
}

int OpenRootDirectory(const char* root) {
  int fd = open(root, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return fd >= 0 ? fd : -errno;
}

void CloseDirectory(int directory) {
  if (directory >= 0) {
    close(directory);
  }
}

bool ReadSysfsText(int directory, const char* relativePath, SysfsText& text) {
  text.length = 0;
  int fd = OpenBeneath(directory, relativePath, O_RDONLY | O_NONBLOCK);
  if (fd < 0) {
    text.error = -fd;
    return false;
  }
  text.error = 0;
  for (;;) {
    ssize_t got = read(fd, text.bytes + text.length, SysfsTextCapacity - text.length);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      text.error = errno;
      break;
    }
    text.length += static_cast<size_t>(got);
    if (text.length == SysfsTextCapacity) {
      text.error = EFBIG;
      break;
    }
    // sysfs hands out at most a page a read, and a regular file is short only at its end, so a
    // read of less than the smallest page is the last: most files take one read, not two.
    if (got < SmallestPage) {
      break;
    }
  }
  close(fd);
  while (text.length > 0 && IsTrailingFiller(text.bytes[text.length - 1])) {
    --text.length;
  }
  return text.error == 0;
}

int ListNumberedEntries(int directory, const char* relativePath, std::string_view prefix,
                        HeapArray<uint32_t>& numbers, SysfsText& scratch) {
  numbers.clear();
  scratch.length = 0;
  int fd = OpenDirectoryBeneath(directory, relativePath);
  if (fd < 0) {
    return fd;
  }
  // getdents64 rather than readdir, whose stream the C library allocates on its own heap.
  long got = 0;
  while ((got = syscall(SYS_getdents64, fd, scratch.bytes, sizeof scratch.bytes)) > 0) {
    for (long at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const dirent64*>(scratch.bytes + at);
      uint32_t number = 0;
      if (ParseNumberedName(entry->d_name, prefix, number)) {
        numbers.push_back(number);
      }
      at += entry->d_reclen;
    }
  }
  int error = got < 0 ? errno : 0;
  close(fd);
  if (error != 0) {
    numbers.clear();
    return -error;
  }
  std::sort(numbers.begin(), numbers.end());
  numbers.resize(static_cast<size_t>(std::unique(numbers.begin(), numbers.end()) - numbers.begin()));
  return 0;
}
