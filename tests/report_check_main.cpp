// cputopo_report_check: reads a report on standard input and says whether it holds together.
// Exit code 0 when it does, 1 with the reason on standard output when it does not.

#include <iostream>
#include <iterator>
#include <string>

#include "tests/report_check.h"

int main() {
  std::string report(std::istreambuf_iterator<char>(std::cin), {});
  std::string why = ReportInconsistency(report);
  if (!why.empty()) {
    std::cout << why << "\n";
    return 1;
  }
  return 0;
}
