#include "platform/linux/sysfs_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>

#include "platform/linux/sysfs_parse.h"

namespace {

// Without openat2, each component is opened on its own beneath the one before, never through
// a symbolic link and never "..": nothing leads out of `directory` there either, at the cost of
// a system call a component and of links that would have stayed inside.
int OpenByComponents(int directory, const char* relativePath, int flags) {
  int base = directory;
  for (const char* component = relativePath;;) {
    const char* slash = std::strchr(component, '/');
    size_t length = slash ? static_cast<size_t>(slash - component) : std::strlen(component);
    char name[NAME_MAX + 1] = "";
    if (length > 0 && length <= NAME_MAX) {
      std::memcpy(name, component, length);
      name[length] = '\0';
    }
    int fd = -1;
    int error = name[0] == '\0' ? ENOENT : EXDEV;  // ".." would climb out
    if (name[0] != '\0' && std::strcmp(name, "..") != 0) {
      fd = slash ? openat(base, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
                 : openat(base, name, flags | O_NOFOLLOW | O_CLOEXEC);
      error = errno;
    }
    if (base != directory) {
      close(base);
    }
    if (fd < 0 || !slash) {
      return fd >= 0 ? fd : -error;
    }
    base = fd;
    component = slash + 1;
  }
}

// openat2 keeps every path beneath the directory it starts from, following only the links that
// stay there; kernels before 5.6 lack it and seccomp filters may refuse it.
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
  return OpenByComponents(directory, relativePath, flags);
}

int SystemOpenRoot(const char* root) {
  int fd = open(root, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return fd >= 0 ? fd : -errno;
}

int SystemOpen(int directory, const char* relativePath, bool asDirectory) {
  return OpenBeneath(directory, relativePath,
                     asDirectory ? O_RDONLY | O_DIRECTORY : O_RDONLY | O_NONBLOCK);
}

long SystemRead(int file, char* bytes, size_t count) {
  ssize_t got = read(file, bytes, count);
  return got >= 0 ? static_cast<long>(got) : -errno;
}

// getdents64 rather than readdir, whose stream the C library allocates on its own heap.
long SystemReadEntries(int directory, char* bytes, size_t count) {
  long got = syscall(SYS_getdents64, directory, bytes, count);
  return got >= 0 ? got : -errno;
}

void SystemClose(int descriptor) { close(descriptor); }

void SystemPause(uint32_t milliseconds) {
  timespec left{static_cast<time_t>(milliseconds / 1000),
                static_cast<long>(milliseconds % 1000) * 1000000};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

constexpr size_t SmallestPage = 4096;

bool IsTrailingFiller(char c) {
  return c == '\0' || c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

}  // namespace

const SysfsFiles& SystemSysfsFiles() {
  static const SysfsFiles files{SystemOpenRoot,    SystemOpen,  SystemRead,
                                SystemReadEntries, SystemClose, SystemPause};
  return files;
}

FailedCall ReadSysfsText(const SysfsFiles& files, int directory, const char* relativePath,
                         SysfsText& text) {
  text.length = 0;
  int fd = files.Open(directory, relativePath, false);
  if (fd < 0) {
    return {-fd, FileStep::Open};
  }
  FailedCall failed{0, FileStep::Read};
  for (;;) {
    long got = files.Read(fd, text.bytes + text.length, SysfsTextCapacity - text.length);
    if (got == -EINTR) {
      continue;
    }
    if (got < 0) {
      failed.error = static_cast<int>(-got);
      break;
    }
    text.length += static_cast<size_t>(got);
    if (text.length == SysfsTextCapacity) {
      failed.error = EFBIG;
      break;
    }
    // sysfs hands out at most a page a read, and a regular file is short only at its end, so a
    // read of less than the smallest page is the last: most files take one read, not two.
    if (static_cast<size_t>(got) < SmallestPage) {
      break;
    }
  }
  files.Close(fd);
  while (text.length > 0 && IsTrailingFiller(text.bytes[text.length - 1])) {
    --text.length;
  }
  return failed;
}

FailedCall ListNumberedEntries(const SysfsFiles& files, int directory, const char* relativePath,
                               std::string_view prefix, HeapArray<uint32_t>& numbers,
                               SysfsText& scratch) {
  numbers.clear();
  scratch.length = 0;
  int fd = files.Open(directory, relativePath, true);
  if (fd < 0) {
    return {-fd, FileStep::Open};
  }
  long got = 0;
  while ((got = files.ReadEntries(fd, scratch.bytes, sizeof scratch.bytes)) > 0) {
    for (long at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const dirent64*>(scratch.bytes + at);
      uint32_t number = 0;
      if (ParseNumberedName(entry->d_name, prefix, number)) {
        numbers.push_back(number);
      }
      at += entry->d_reclen;
    }
  }
  files.Close(fd);
  if (got < 0) {
    numbers.clear();
    return {static_cast<int>(-got), FileStep::List};
  }
  std::sort(numbers.begin(), numbers.end());
  numbers.resize(
      static_cast<size_t>(std::unique(numbers.begin(), numbers.end()) - numbers.begin()));
  return {};
}
