#pragma once

#include <cstddef>
#include <string>
#include <vector>

// The program's system calls as strace logs them: the wrapper that runs the program under
// strace, and the readers of its log.

// strace, its log in `log`, as a wrapper of the program; LeakSanitizer, in a sanitizer build,
// cannot work under a tracer.
std::vector<std::string> Strace(const std::string& log, const std::string& calls);

// The sizes of the writes to standard output in a log of write calls, in their order.
std::vector<size_t> TracedWriteSizes(const std::string& log);

// One open of the program's, as strace saw it, and the reads of the descriptor it gave.
struct TracedOpen {
  std::string where;  // the directory descriptor and the path, as passed
  bool directory;
  int fd;
  unsigned reads = 0;
};

// The opens beneath /sys (and of /sys itself) in a strace log of open, read and close calls.
std::vector<TracedOpen> TracedOpens(const std::string& log);
