/* The floor under any reader of the same files: open, read once and close each file that
 * cputopo opened (list each directory that it listed), then write as many bytes as cputopo
 * wrote, in one write. Paths below the cpu and node directories are opened relative to those,
 * as cputopo does. Arguments: the byte count, then for each open "f:PATH" (a file to read),
 * "d:PATH" (a directory to list) or "o:PATH" (a directory only opened). */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

static char buffer[65536];

static const char* const bases[] = {"/sys/devices/system/cpu/", "/sys/devices/system/node/"};
static int baseDirectories[2] = {-1, -1};

static int OpenRelative(const char* path, int flags) {
  for (int b = 0; b < 2; ++b) {
    size_t length = strlen(bases[b]);
    if (strncmp(path, bases[b], length) == 0) {
      if (baseDirectories[b] < 0) {
        baseDirectories[b] = open(bases[b], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      }
      return openat(baseDirectories[b], path + length, flags);
    }
  }
  return open(path, flags);
}

int main(int argc, char** argv) {
  if (argc < 2) {
    return 2;
  }
  size_t bytes = (size_t)strtoul(argv[1], NULL, 10);
  for (int i = 2; i < argc; ++i) {
    int directory = argv[i][0] == 'd';
    const char* path = argv[i] + 2;
    int flags = O_RDONLY | O_CLOEXEC | (directory ? O_DIRECTORY : 0);
    if (strcmp(path, "/sys/devices/system/cpu") == 0 ||
        strcmp(path, "/sys/devices/system/node") == 0) {
      continue; /* the base directories, opened once above */
    }
    int fd = OpenRelative(path, flags);
    if (fd < 0) {
      continue;
    }
    if (directory) {
      while (syscall(SYS_getdents64, fd, buffer, sizeof buffer) > 0) {
      }
    } else if (argv[i][0] == 'f' && read(fd, buffer, sizeof buffer) < 0) {
      buffer[0] = 0;
    }
    close(fd);
  }
  memset(buffer, 'x', sizeof buffer);
  while (bytes > 0) {
    size_t piece = bytes < sizeof buffer ? bytes : sizeof buffer;
    ssize_t written = write(STDOUT_FILENO, buffer, piece);
    if (written <= 0) {
      break;
    }
    bytes -= (size_t)written;
  }
  return 0;
}
