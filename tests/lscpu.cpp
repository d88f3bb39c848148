/*
 * Runs lscpu and reduces its parsable rows to counts that a test can set beside the program's own.
 * The last "# CPU," header names the columns, and each later row adds its identifiers to sets,
 * whose sizes become the counts.
 */
#include "tests/lscpu.h"

#include <cstdio>
#include <set>
#include <sstream>

namespace {

// Empty parts between separators are kept, but one after a final separator is not: "0,,1," gives
// "0", "" and "1".
std::vector<std::string> SplitOn(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::stringstream stream(text);
  std::string part;
  while (std::getline(stream, part, separator)) {
    parts.push_back(part);
  }
  return parts;
}

}  // namespace

std::vector<std::string> SplitFields(const std::string& text) { return SplitOn(text, ','); }

std::vector<std::string> LscpuCaches(const std::vector<std::string>& columns,
                                     const std::vector<std::string>& fields) {
  std::vector<std::string> caches;
  // The first four columns are CPU, core, socket and node.
  for (size_t i = 4; i < columns.size() && i < fields.size(); ++i) {
    std::vector<std::string> names = SplitOn(columns[i], ':');
    std::vector<std::string> ids = SplitOn(fields[i], ':');
    for (size_t j = 0; j < names.size() && j < ids.size(); ++j) {
      if (names[j].size() >= 2 && names[j][0] == 'L') {
        caches.push_back(names[j] + "/" + ids[j]);
      }
    }
  }
  return caches;
}

std::map<std::string, size_t> LscpuCounts() {
  std::map<std::string, size_t> counts;
  FILE* pipe = popen("lscpu -p=CPU,CORE,SOCKET,NODE,CACHE 2>/dev/null", "r");
  if (!pipe) {
    return counts;
  }
  std::vector<std::string> columns;
  std::map<std::string, std::set<std::string>> distinct;
  char line[512];
  size_t cpus = 0;
  while (fgets(line, sizeof line, pipe)) {
    std::string text(line);
    // On a line of nothing but line ends, npos + 1 wraps to 0 and the whole text goes.
    text.erase(text.find_last_not_of("\r\n") + 1);
    if (text.rfind("# CPU,", 0) == 0) {
      columns = SplitFields(text.substr(2));
      continue;
    }
    if (text.empty() || text[0] == '#' || cpus == 64 || columns.size() < 4) {
      continue;
    }
    ++cpus;
    std::vector<std::string> fields = SplitFields(text);
    // Restores trailing empty fields that the split drops, so the indexes up to 3 below exist.
    fields.resize(columns.size());
    // The socket is part of the key, so equal core numbers in two sockets stay two cores.
    distinct["cores"].insert(fields[2] + "/" + fields[1]);
    distinct["packages"].insert(fields[2]);
    distinct["nodes"].insert(fields[3]);
    for (const std::string& cache : LscpuCaches(columns, fields)) {
      // "L1d/0" and "L1i/0" both fall under "L1", as two caches.
      distinct[cache.substr(0, 2)].insert(cache);
    }
  }
  pclose(pipe);
  counts["cpus"] = cpus;
  for (const auto& [name, values] : distinct) {
    counts[name] = values.size();
  }
  return counts;
}
