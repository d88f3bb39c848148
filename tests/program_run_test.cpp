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
  // the calls of each kind that this processor has: x86 keeps the old fork and open as well
  std::vector<long> forks = {SYS_clone, SYS_clone3};
  std::vector<long> opens = {SYS_openat};
#ifdef SYS_fork
  forks.insert(forks.end(), {SYS_fork, SYS_vfork});
#endif
#ifdef SYS_open
  opens.push_back(SYS_open);
#endif
  const struct {
    const char* refused;
    const std::vector<long>& calls;
    const char* reason;
  } cases[] = {
      {"fork", forks, "the runner failed: fork: "},
      {"open", opens, "the runner failed: open "},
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
