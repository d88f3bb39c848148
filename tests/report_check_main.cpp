// cputopo_report_check: reads a report on standard input and says whether it holds together.
// Exit code 0 when it does, 1 with the reason on standard output when it does not.

#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>

#include "tests/report_check.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

int main() {
#ifdef _WIN32
  // The report's bytes as they are: text mode would turn each CR LF into LF.
  _setmode(_fileno(stdin), _O_BINARY);
#endif
  std::string report(std::istreambuf_iterator<char>(std::cin), {});
  std::string why = ReportInconsistency(report);
  if (!why.empty()) {
    std::cout << why << "\n";
    return 1;
  }
  return 0;
}
