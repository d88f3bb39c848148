/*
 * Builds the command prefix that runs a program under strace, and turns the text of a log back
 * into write sizes or opened descriptors. The readers go line by line and skip a line that lacks
 * the shape they need. TracedOpens has its lines taken apart by ParseTracedCall, while
 * TracedWriteSizes does its own search for writes to descriptor 1. In Strace the log argument is
 * the path given to -o; in the readers it is the log's text.
 */
#include "tests/strace_log.h"

#include <cstdlib>
#include <map>
#include <sstream>

namespace {

// One system call of a strace log line, "PID name(first, \"path\", ...) = result".
struct TracedCall {
  std::string name;
  std::string first;
  std::string path;  // "" when the second argument is no string
  int result = -1;
};

bool ParseTracedCall(const std::string& line, TracedCall& call) {
  size_t open = line.find('(');
  size_t name = line.find(' ');
  size_t equals = line.rfind(" = ");  // strace pads the calls to a column
  if (open == std::string::npos || name == std::string::npos || equals == std::string::npos) {
    return false;
  }
  // A padded PID leaves several spaces: in "12   openat(5, "cpu0", ...) = 6" the name starts after
  // the last of them.
  name = line.find_first_not_of(' ', name);
  call.name = line.substr(name, open - name);
  size_t end = line.find_first_of(",)", open);
  call.first = line.substr(open + 1, end - open - 1);
  call.path.clear();
  if (line.compare(end, 3, ", \"") == 0) {
    call.path = line.substr(end + 3, line.find('"', end + 3) - end - 3);
  }
  // atoi stops at the errno text, so "-1 ENOENT (...)" gives -1.
  call.result = std::atoi(line.c_str() + equals + 3);
  return true;
}

}  // namespace

std::vector<std::string> Strace(const std::string& log, const std::string& calls) {
  return {"env",
          "ASAN_OPTIONS=detect_leaks=0",
          "strace",
          "-f",
          "-qq",
          "-s",
          "256",
          "-e",
          "trace=" + calls,
          "-e",
          "signal=none",
          "-o",
          log};
}

std::vector<size_t> TracedWriteSizes(const std::string& log) {
  std::vector<size_t> sizes;
  std::istringstream lines(log);
  std::string line;
  while (std::getline(lines, line)) {
    size_t call = line.find("write(1, ");
    size_t equals = line.rfind(" = ");
    // strace pads a short call, an empty write among them, to a column before its result
    size_t end = equals == std::string::npos ? equals : line.find_last_not_of(' ', equals);
    if (call == std::string::npos || end == std::string::npos || line[end] != ')') {
      continue;
    }
    // The search runs backwards, so a ", " inside the written text is passed over; the number
    // taken is the size asked for, not the result.
    size_t comma = line.rfind(", ", end);
    sizes.push_back(std::stoul(line.substr(comma + 2, end - comma - 2)));
  }
  return sizes;
}

std::vector<TracedOpen> TracedOpens(const std::string& log) {
  std::vector<TracedOpen> opens;
  // Descriptor to index in opens; an index stays right when the vector grows.
  std::map<int, size_t> openFds;
  std::istringstream lines(log);
  std::string line;
  TracedCall call;
  while (std::getline(lines, line)) {
    if (!ParseTracedCall(line, call)) {
      continue;
    }
    if (call.name == "read" || call.name == "close") {
      auto found = openFds.find(std::atoi(call.first.c_str()));
      if (found != openFds.end()) {
        if (call.name == "read") {
          ++opens[found->second].reads;
        } else {
          // The kernel reuses numbers, so later reads of this one belong to another open.
          openFds.erase(found);
        }
      }
    } else if ((call.name == "openat" || call.name == "openat2") &&
               (call.path == "/sys" || (!call.path.empty() && call.path[0] != '/'))) {
      opens.push_back({call.first + " " + call.path, line.find("O_DIRECTORY") != std::string::npos,
                       call.result});
      if (call.result >= 0) {
        openFds[call.result] = opens.size() - 1;
      }
    }
  }
  return opens;
}
