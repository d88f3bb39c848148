// Runs a Windows program with its standard output the write end of a 1 KiB byte-mode named
// pipe, in PIPE_NOWAIT or PIPE_WAIT mode, and reads the pipe slowly: 256 bytes every 20 ms. What
// arrives is copied to this program's standard output; the exit code is the program's.
// Usage: slow_pipe_reader.exe nowait|wait all|close PROGRAM.exe
//   all    reads until the program has ended and the pipe is broken
//   close  closes the read end after the first read; the program must end by itself then
// A failure of the harness itself is said on standard error, with exit code 100; a program still
// running 20 s after its reader closed is ended, with exit code 101.
#include <windows.h>

#include <cstdio>
#include <cwchar>

namespace {

constexpr DWORD PipeBufferBytes = 1024;
constexpr DWORD ReadBytes = 256;
constexpr DWORD ReadPauseMilliseconds = 20;
constexpr DWORD ExitAfterCloseMilliseconds = 20000;
constexpr int HarnessFailure = 100;
constexpr int StillRunning = 101;

int Fail(const char* what) {
  std::fprintf(stderr, "slow_pipe_reader: %s failed, error %lu\n", what, ::GetLastError());
  return HarnessFailure;
}

// The pipe's write end, inheritable, and its read end, connected.
bool MakePipe(DWORD waitMode, HANDLE& writeEnd, HANDLE& readEnd) {
  wchar_t name[64];
  std::swprintf(name, 64, L"\\\\.\\pipe\\cputopo-slow-reader-%lu", ::GetCurrentProcessId());
  SECURITY_ATTRIBUTES inherited{sizeof(inherited), nullptr, TRUE};
  writeEnd =
      ::CreateNamedPipeW(name, PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | waitMode,
                         1, PipeBufferBytes, PipeBufferBytes, 0, &inherited);
  if (writeEnd == INVALID_HANDLE_VALUE) {
    return false;
  }
  readEnd = ::CreateFileW(name, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (readEnd == INVALID_HANDLE_VALUE) {
    return false;
  }
  // The reader is there already: a connect says so, in either wait mode.
  return ::ConnectNamedPipe(writeEnd, nullptr) || ::GetLastError() == ERROR_PIPE_CONNECTED;
}

bool Start(wchar_t* program, HANDLE output, PROCESS_INFORMATION& started) {
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = output;
  startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  return ::CreateProcessW(nullptr, program, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                          &started);
}

// Copies what the pipe gives to standard output, a read at a time, until the pipe is broken, or
// only once when `once`.
void ReadSlowly(HANDLE readEnd, bool once) {
  HANDLE copy = ::GetStdHandle(STD_OUTPUT_HANDLE);
  char bytes[ReadBytes];
  DWORD got = 0;
  while (::ReadFile(readEnd, bytes, ReadBytes, &got, nullptr)) {
    DWORD copied = 0;
    ::WriteFile(copy, bytes, got, &copied, nullptr);
    if (once) {
      return;
    }
    ::Sleep(ReadPauseMilliseconds);
  }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 4 || (std::wcscmp(argv[1], L"nowait") != 0 && std::wcscmp(argv[1], L"wait") != 0) ||
      (std::wcscmp(argv[2], L"all") != 0 && std::wcscmp(argv[2], L"close") != 0)) {
    std::fprintf(stderr, "usage: slow_pipe_reader.exe nowait|wait all|close PROGRAM.exe\n");
    return HarnessFailure;
  }
  DWORD waitMode = std::wcscmp(argv[1], L"nowait") == 0 ? PIPE_NOWAIT : PIPE_WAIT;
  bool closeEarly = std::wcscmp(argv[2], L"close") == 0;
  HANDLE writeEnd = INVALID_HANDLE_VALUE;
  HANDLE readEnd = INVALID_HANDLE_VALUE;
  if (!MakePipe(waitMode, writeEnd, readEnd)) {
    return Fail("making the pipe");
  }
  PROCESS_INFORMATION started{};
  if (!Start(argv[3], writeEnd, started)) {
    return Fail("starting the program");
  }
  // Only the program holds the write end now, so the pipe breaks when it ends.
  ::CloseHandle(writeEnd);
  ReadSlowly(readEnd, closeEarly);
  if (closeEarly) {
    ::CloseHandle(readEnd);
  }
  if (::WaitForSingleObject(started.hProcess, ExitAfterCloseMilliseconds) != WAIT_OBJECT_0) {
    std::fprintf(stderr, "slow_pipe_reader: the program still runs %lu ms after its reader %s\n",
                 ExitAfterCloseMilliseconds, closeEarly ? "closed the pipe" : "saw it broken");
    ::TerminateProcess(started.hProcess, StillRunning);
    return StillRunning;
  }
  DWORD code = 0;
  if (!::GetExitCodeProcess(started.hProcess, &code)) {
    return Fail("reading the exit code");
  }
  return static_cast<int>(code);
}
