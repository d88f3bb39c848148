// The runner of programs reports its own failures: a test built on a run that never happened
// fails, saying why, and never passes.

#include "tests/program_run.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>

#include <cerrno>
#include <string>

#include "tests/child_process.h"

namespace {

TEST(Runner, ARunThatCouldNotBeMadeFailsWithItsReason) {
  if (!CanRefuseSystemCalls()) {
    GTEST_SKIP() << "no seccomp filter can refuse the runner's calls here";
  }
  const struct {
    const char* refused;
    std::initializer_list<long> calls;
    const char* reason;
  } cases[] = {
      {"fork", {SYS_clone, SYS_clone3, SYS_fork, SYS_vfork}, "the runner failed: fork: "},
      {"open", {SYS_open, SYS_openat}, "the runner failed: open "},
  };
  for (const auto& c : cases) {
    std::string outcome = InChild([&] {
      if (!RefuseSystemCalls(c.calls, EAGAIN)) {
        return std::string("no filter");
      }
      ProgramRun run = RunCommand({"true"});
      return std::string(run.Succeeded() ? "succeeded" : "failed") + " " + run.errors;
    });
    EXPECT_EQ(outcome.rfind(std::string("failed ") + c.reason, 0), 0u)
        << c.refused << ": " << outcome;
  }
}

}  // namespace
