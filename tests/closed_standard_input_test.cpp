// A program started with standard input closed: the first descriptor the tree's reads open is
// numbered 0, and is a descriptor like any other, with openat2 and without it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "tests/child_process.h"
#include "tests/machines.h"
#include "tests/record_text.h"

namespace {

class ClosedStandardInput : public testing::Test {
 protected:
  void SetUp() override {
    WriteSmallMachine(tree_, 4, 2);
    expected_ = Read();
    ASSERT_NE(expected_.find("Number of logical processors: 4"), std::string::npos);
  }

  std::string Read() const { return RenderTopology(ReadSysfsTopology(tree_.Root().c_str())); }

  // For a child process: the tree read with standard input closed, and with errno left set as
  // the program's earlier calls may leave it, since a call that succeeds need not clear it.
  // Once the reading is done, descriptor 0 is free again.
  std::string ReadWithItClosed() const {
    close(STDIN_FILENO);
    errno = EBADF;
    std::string report = Read();
    if (fcntl(STDIN_FILENO, F_GETFD) != -1) {
      report += "descriptor 0 is still open after the reading\n";
    }
    return report;
  }

  TempTree tree_;
  std::string expected_;
};

TEST_F(ClosedStandardInput, TheTreeReadsAsWithItOpen) {
  EXPECT_EQ(InChild([&] { return ReadWithItClosed(); }), expected_);
}

TEST_F(ClosedStandardInput, TheTreeReadsAsWithItOpenAComponentAtATime) {
  if (!CanRefuseSystemCalls()) {
    GTEST_SKIP() << "no seccomp filter can refuse openat2 here";
  }
  EXPECT_EQ(WithoutOpenat2(ENOSYS, [&] { return ReadWithItClosed(); }), expected_);
}

}  // namespace
