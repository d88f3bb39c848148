// A program started with standard input closed: the first descriptor the tree's reads open is
// numbered 0, and is a descriptor like any other, with openat2 and without it.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "tests/child_process.h"
#include "tests/machines.h"
#include "tests/record_text.h"

namespace {

TEST(ClosedStandardInput, TheTreeReadsAsWithItOpen) {
  TempTree tree;
  WriteSmallMachine(tree, 4, 2);
  auto read = [&] { return RenderTopology(ReadSysfsTopology(tree.Root().c_str())); };
  std::string expected = read();
  ASSERT_NE(expected.find("Number of logical processors: 4"), std::string::npos);
  auto closed = [&] {
    close(STDIN_FILENO);
    return read();
  };
  EXPECT_EQ(InChild(closed), expected) << "with openat2";
  EXPECT_EQ(WithoutOpenat2(ENOSYS, closed), expected) << "a component at a time";
}

}  // namespace
