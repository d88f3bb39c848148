/*
 * Calls the layer's Windows functions as a ported program would and checks results, error numbers
 * and the bytes written. Lookups of modules and procedures come first; the query's contract is
 * then tried on topologies made by hand, so that sizes and errors are known exactly. The last test
 * asks about the running machine, in a child process, and compares the answer with a direct read
 * of /sys. Error numbers are kept per thread, so each is read right after the call that failed.
 */
#include "platform/linux/kernel32.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "tests/child_process.h"

namespace {

TEST(Kernel32, LooksUpOnlyTheQueryInItsOwnModule) {
  HMODULE kernel32 = GetModuleHandleW(L"kernel32");
  ASSERT_NE(kernel32, nullptr);
  EXPECT_EQ(GetModuleHandleW(L"KERNEL32.DLL"), kernel32);
  // other modules, some as long as kernel32's names, so that only their letters tell
  for (const wchar_t* other : {L"user32", L"kernel3", L"kernel33", L"advapi32", L"kernel32.exe",
                               L"kernel32.dl", L"kernel32.dlls"}) {
    EXPECT_EQ(GetModuleHandleW(other), nullptr);
    EXPECT_EQ(GetLastError(), 126u) << "Windows's number for a module not found";
  }
  EXPECT_EQ(GetProcAddress(kernel32, "GetLogicalProcessorInformation"),
            reinterpret_cast<FARPROC>(&GetLogicalProcessorInformation));
  // The name asked for begins with the whole name of the procedure that is found, so a comparison
  // of prefixes would wrongly accept it.
  EXPECT_EQ(GetProcAddress(kernel32, "GetLogicalProcessorInformationEx"), nullptr);
  EXPECT_EQ(GetLastError(), 127u) << "Windows's number for a procedure not found";
  EXPECT_EQ(GetProcAddress(nullptr, "GetLogicalProcessorInformation"), nullptr);
}

TEST(Kernel32, LastErrorIsZeroOnAThreadWhereNothingFailed) {
  // Starting from 1 shows that the 0 came from the thread. A new thread is needed because failures
  // in earlier tests may have left an error on this one.
  DWORD error = 1;
  std::thread fresh([&] { error = GetLastError(); });
  fresh.join();
  EXPECT_EQ(error, 0u);
}

// The count offered against the records' size; with no records at all, a count of 0 needs no
// block, and any larger count a block to write to.
TEST(Kernel32, QueryKeepsTheContractOfTheCount) {
  SysfsTopology filled;
  ASSERT_TRUE(filled.records.resize(64));
  // The filler is not zero, so copied bytes stand out from the zeroed block.
  std::fill(filled.records.begin(), filled.records.end(), 0x5A);
  const SysfsTopology empty;
  // 100 bytes cover the largest count offered and leave room after the 64 bytes of records to
  // notice a write too far.
  std::vector<uint8_t> block(100, 0);
  const struct {
    const SysfsTopology& topology;
    bool giveBlock;
    DWORD count;
    BOOL result;
    // Compared only when the call fails; the 0 in rows that succeed is a filler.
    DWORD error;
    DWORD countAfter;
  } cases[] = {
      {filled, false, 0, 0, ERROR_INSUFFICIENT_BUFFER, 64},
      {filled, true, 63, 0, ERROR_INSUFFICIENT_BUFFER, 64},
      {filled, false, 64, 0, ERROR_NOACCESS, 64},
      {filled, true, 64, 1, 0, 64},
      {filled, true, 100, 1, 0, 64},
      {empty, false, 0, 1, 0, 0},
      {empty, true, 0, 1, 0, 0},
      {empty, false, 1, 0, ERROR_NOACCESS, 1},
      {empty, true, 1, 1, 0, 0},
      {empty, false, 8, 0, ERROR_NOACCESS, 8},
      {empty, true, 8, 1, 0, 0},
  };
  for (const auto& c : cases) {
    const auto& records = c.topology.records;
    const std::string which = std::to_string(records.size()) + " bytes of records, " +
                              std::to_string(c.count) +
                              (c.giveBlock ? " offered" : " without a block");
    DWORD count = c.count;
    // Cleared for each case, so that bytes copied by an earlier success cannot pass for this
    // one's.
    block.assign(100, 0);
    BOOL result =
        ServeLogicalProcessorInformation(c.topology, c.giveBlock ? block.data() : nullptr, &count);
    EXPECT_EQ(result, c.result) << which;
    EXPECT_EQ(count, c.countAfter) << which;
    if (!result) {
      EXPECT_EQ(GetLastError(), c.error) << which;
    } else {
      EXPECT_TRUE(std::equal(records.begin(), records.end(), block.begin())) << which;
      EXPECT_EQ(block[records.size()], 0) << which << ": nothing is written past the records";
    }
  }
  EXPECT_EQ(ServeLogicalProcessorInformation(filled, block.data(), nullptr), 0);
  EXPECT_EQ(GetLastError(), 87u) << "Windows's number for an invalid parameter";
  DWORD count = 64;
  EXPECT_EQ(ServeLogicalProcessorInformation(filled, nullptr, &count), 0);
  EXPECT_EQ(GetLastError(), 998u) << "Windows's number for a block it cannot write";
}

TEST(Kernel32, NoCpuIsAFailureNeverAnEmptySuccess) {
  for (DWORD error : {ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_NOT_SUPPORTED}) {
    SysfsTopology topology;
    topology.error = error;
    // A count of 0 without a block succeeds for an empty topology that has no error, so here the
    // failure can come only from `error`.
    DWORD count = 0;
    EXPECT_EQ(ServeLogicalProcessorInformation(topology, nullptr, &count), 0);
    EXPECT_EQ(GetLastError(), error);
  }
}

// The running system's records are read at the first call: later calls are served alike even
// when no file can be opened any more.
TEST(Kernel32, RunningSystemIsReadAtTheFirstCallAndServedFromMemory) {
  if (!CanRefuseSystemCalls()) {
    GTEST_SKIP() << "no seccomp filter can refuse the opens here";
  }
  // A seccomp filter cannot be taken off again, so it is set in a child and the other tests can
  // still open files.
  std::string outcome = InChild([] {
    DWORD count = 0;
    // This call must come before the filter, since it is the one that reads the files. It fails
    // for want of a block but leaves in `count` the size for the two blocks below.
    if (GetLogicalProcessorInformation(nullptr, &count) != 0 ||
        GetLastError() != ERROR_INSUFFICIENT_BUFFER || count == 0 || count % 32 != 0) {
      return std::string("the first call asks for no block");
    }
    if (!RefuseSystemCalls({SYS_openat, SYS_openat2}, EACCES)) {
      return std::string("no filter");
    }
    std::vector<uint8_t> first(count);
    std::vector<uint8_t> second(count);
    if (GetLogicalProcessorInformation(first.data(), &count) != 1 ||
        GetLogicalProcessorInformation(second.data(), &count) != 1) {
      return "a later call failed with " + std::to_string(GetLastError());
    }
    // The records travel to the parent as the bytes of a string, NULs included; a message in their
    // place cannot equal the records, so the comparison at the end reports it.
    return first == second ? std::string(first.begin(), first.end()) : "calls differ";
  });
  SysfsTopology now = ReadSysfsTopology("/sys");
  EXPECT_EQ(outcome, std::string(now.records.begin(), now.records.end()));
}

}  // namespace
