// The running Linux system behind cputopo's platform seams.

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/linux/kernel32.h"
#include "platform/platform.h"

namespace {

void* ModuleHandle(const wchar_t* moduleName) { return GetModuleHandleW(moduleName); }

LogicalProcessorInformationFunction ProcAddress(void* module, const char* procName) {
  return reinterpret_cast<LogicalProcessorInformationFunction>(
      GetProcAddress(static_cast<HMODULE>(module), procName));
}

uint32_t LastError() { return GetLastError(); }

// A non-blocking output that is full for now: waits until it takes more. False when it never
// will (an error, a reader that has gone, no such descriptor).
bool AwaitRoom() {
  pollfd wanted{STDOUT_FILENO, POLLOUT, 0};
  for (;;) {
    int ready = poll(&wanted, 1, -1);
    if (ready < 0 && errno == EINTR) {
      continue;
    }
    return ready == 1 && (wanted.revents & (POLLERR | POLLHUP | POLLNVAL)) == 0;
  }
}

// Standard output is used as it was inherited, non-blocking or not: its flags are not ours.
void WriteStandardOutput(const char* bytes, size_t count) {
  while (count > 0) {
    ssize_t written = write(STDOUT_FILENO, bytes, count);
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && AwaitRoom()) {
      continue;
    }
    if (written <= 0) {
      return;  // closed, full or abandoned: the text is lost, quietly
    }
    bytes += written;
    count -= static_cast<size_t>(written);
  }
}

// A reader that has gone must cost only the text, not the process; so must a file that has
// reached its size limit: the write fails as any other does.
void IgnoreOutputSignals() {
  static_cast<void>(signal(SIGPIPE, SIG_IGN));
  static_cast<void>(signal(SIGXFSZ, SIG_IGN));
}

}  // namespace

void StartPlatform() { IgnoreOutputSignals(); }

TopologyPlatform SystemTopologyPlatform() {
  return {ModuleHandle, ProcAddress, LastError, AllocateBlock, ReleaseBlock};
}

ConsoleOutput StandardOutput() {
  struct stat status{};
  bool characterDevice = fstat(STDOUT_FILENO, &status) == 0 && S_ISCHR(status.st_mode);
  return {WriteStandardOutput, characterDevice};
}
