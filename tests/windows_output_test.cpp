// The Windows program's writer to standard output, called as the driver calls it, with the
// process's standard output handle made the write end of a pipe the test reads.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <thread>

#include "platform/windows/win32.h"

namespace {

// What arrives through a pipe that stands as standard output while `write` runs. The reader
// takes at most `limit` bytes and then closes its end, so that a writer that repeats itself
// sees a broken pipe and ends rather than filling the pipe for ever.
template <typename Write>
std::string ThroughStandardOutputPipe(size_t limit, Write write) {
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  if (!::CreatePipe(&readEnd, &writeEnd, nullptr, 0)) {
    ADD_FAILURE() << "CreatePipe failed, error " << ::GetLastError();
    return "";
  }
  std::string got;
  std::thread reader([&] {
    char buffer[512];
    DWORD read = 0;
    while (got.size() < limit && ::ReadFile(readEnd, buffer, sizeof buffer, &read, nullptr) &&
           read > 0) {
      got.append(buffer, read);
    }
    ::CloseHandle(readEnd);
  });
  HANDLE saved = ::GetStdHandle(STD_OUTPUT_HANDLE);
  ::SetStdHandle(STD_OUTPUT_HANDLE, writeEnd);
  write();
  ::SetStdHandle(STD_OUTPUT_HANDLE, saved);
  ::CloseHandle(writeEnd);
  reader.join();
  return got;
}

// Every byte handed over arrives, and once: a single byte, a text of a few bytes, and texts of
// about a block, more than the pipe holds at once.
TEST(WindowsStandardOutput, EveryByteArrivesOnceWhateverTheLength) {
  for (size_t length : {1u, 2u, 3u, 4097u, 8192u, 65537u}) {
    std::string text;
    for (size_t i = 0; i < length; ++i) {
      text += static_cast<char>('a' + i % 26);
    }
    std::string got = ThroughStandardOutputPipe(
        length + 64, [&] { Win32WriteStandardOutput(text.data(), text.size()); });
    EXPECT_EQ(got.size(), length);
    EXPECT_TRUE(got == text) << "the " << length << " bytes arrived otherwise";
  }
}

}  // namespace
