// Builds a machine's sysfs tree from its text in tests/machines, for the benchmark, which shows
// the tree to each tool as its /sys.
// Usage: cputopo_machine_tree MACHINE.tree SYS_ROOT

#include <cstdio>
#include <fstream>
#include <sstream>

#include "tests/machine_text.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: cputopo_machine_tree MACHINE.tree SYS_ROOT\n");
    return 2;
  }
  std::ifstream file(argv[1], std::ios::binary);
  std::ostringstream text;
  if (!file.is_open()) {
    std::fprintf(stderr, "cputopo_machine_tree: cannot read %s\n", argv[1]);
    return 1;
  }
  text << file.rdbuf();
  MachineTree tree = ReadMachineText(text.str());
  std::string error = tree.error.empty() ? WriteMachineTree(tree, argv[2]) : tree.error;
  if (!error.empty()) {
    std::fprintf(stderr, "cputopo_machine_tree: %s: %s\n", argv[1], error.c_str());
    return 1;
  }
  return 0;
}
