// Real machines' sysfs trees, built from their text in tests/machines, each with the exact
// report expected for it.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "tests/child_process.h"
#include "tests/machines.h"
#include "tests/program_run.h"
#include "tests/record_text.h"

namespace {

class Fixture : public testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    root_ = FixtureSysRoot(GetParam());
    ASSERT_FALSE(root_.empty());
    expected_ = FixtureReport(GetParam());
    ASSERT_FALSE(expected_.empty());
  }

  std::string root_;
  std::string expected_;
};

TEST_P(Fixture, ReportThroughTheLayersRoot) {
  SysfsTopology topology = ReadSysfsTopology(root_.c_str());
  ASSERT_EQ(topology.error, 0u);
  EXPECT_EQ(RenderTopology(topology), expected_);
}

// Where openat2 is missing or refused, each path is opened a component at a time.
TEST_P(Fixture, ReportWithoutOpenat2) {
  if (!CanRefuseSystemCalls()) {
    GTEST_SKIP() << "no seccomp filter can refuse openat2 here";
  }
  std::string report =
      WithoutOpenat2(ENOSYS, [&] { return RenderTopology(ReadSysfsTopology(root_.c_str())); });
  EXPECT_EQ(report, expected_);
}

// The real program, shown the tree as its /sys in a mount namespace of its own.
TEST_P(Fixture, ProgramWithTheTreeAsItsSys) {
  ProgramRun run = RunProgram({.sysRoot = root_});
  if (!run.setupError.empty()) {
    GTEST_SKIP() << run.setupError;
  }
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.output, expected_);
  EXPECT_EQ(run.errors, "");
}

// A machine is its two files: a text without a report, or a report without a text, is a
// machine half added or half removed.
TEST(Fixtures, EveryMachineHasItsTreeAndItsReport) {
  EXPECT_GE(FixtureNames().size(), 12u);
  EXPECT_EQ(FixtureFileNames(".tree"), FixtureNames());
}

std::string TestName(const testing::TestParamInfo<std::string>& info) {
  std::string name;
  for (char c : info.param) {
    name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Machines, Fixture, testing::ValuesIn(FixtureNames()), TestName);

}  // namespace
