// A read of the tree that a signal interrupts is made again, on the same descriptor: the
// reading goes on as if nothing had happened, with no byte lost and no file opened again.

#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <string>

#include "tests/machines.h"
#include "tests/memory_files.h"
#include "tests/record_text.h"

namespace {

using Call = MemoryFiles::Call;

std::map<std::string, unsigned> OpensByPath(const std::vector<MemoryFiles::LoggedCall>& log) {
  std::map<std::string, unsigned> opens;
  for (const auto& call : log) {
    if (call.call == Call::Open || call.call == Call::OpenRoot) {
      ++opens[call.path];
    }
  }
  return opens;
}

TEST(InterruptedCalls, AnInterruptedReadIsMadeAgainAndLosesNoByte) {
  TempTree tree;
  WriteSmallMachine(tree, 4, 2);
  MemoryFiles small(tree.Root());
  // an online list of three pages, so that an interruption also falls between two pages
  std::string list = "0";
  for (unsigned cpu = 2; list.size() < 10000; cpu += 2) {
    list += ",1," + std::to_string(cpu) + ",3";
  }
  MemoryFiles paged = small;
  paged.Write("devices/system/cpu/online", list + "\n");
  const struct {
    const char* machine;
    const MemoryFiles& files;
  } machines[] = {{"small", small}, {"a long online list", paged}};
  for (const auto& m : machines) {
    MemoryFiles clean = m.files;
    std::string undisturbed = RenderTopology(clean.Read());
    const auto log = clean.Log();
    unsigned reads = 0;
    for (unsigned at = 1; at <= log.size(); ++at) {
      if (log[at - 1].call != Call::Read) {
        continue;
      }
      ++reads;
      for (unsigned times : {1u, 3u}) {
        MemoryFiles files = m.files;
        files.FailCall(at, EINTR, times);
        EXPECT_EQ(RenderTopology(files.Read()), undisturbed)
            << m.machine << ": EINTR " << times << " times at call " << at << ", "
            << log[at - 1].path;
        EXPECT_EQ(files.Log().size(), log.size() + times) << "one more read an interruption";
        EXPECT_EQ(OpensByPath(files.Log()), OpensByPath(log)) << "at call " << at;
        EXPECT_EQ(files.OpenDescriptors(), 0);
        if (HasFailure()) {
          return;  // one case tells the fault; the rest would repeat it
        }
      }
    }
    EXPECT_GT(reads, 20u) << m.machine;
  }
}

}  // namespace
