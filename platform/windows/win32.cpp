#include "platform/windows/win32.h"

#include <windows.h>

void* Win32GetModuleHandle(const wchar_t* moduleName) { return ::GetModuleHandleW(moduleName); }

Win32Procedure Win32GetProcAddress(void* module, const char* procName) {
  return reinterpret_cast<Win32Procedure>(::GetProcAddress(static_cast<HMODULE>(module), procName));
}

uint32_t Win32GetLastError() { return ::GetLastError(); }

namespace {

// A pipe in PIPE_NOWAIT mode whose buffer is full takes nothing, and the write succeeds having
// written 0 bytes. Such a pipe signals no room to wait for, so the writer sleeps a moment and
// tries again; the bytes are lost only when the pipe is broken or closed and the write fails.
constexpr DWORD FullPipeRetryMilliseconds = 1;

bool IsPipe(HANDLE handle) { return ::GetFileType(handle) == FILE_TYPE_PIPE; }

}  // namespace

void Win32WriteStandardOutput(const char* bytes, size_t count) {
  HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
  while (count > 0) {
    DWORD written = 0;
    DWORD piece = count > 0x40000000 ? 0x40000000 : static_cast<DWORD>(count);
    if (!::WriteFile(output, bytes, piece, &written, nullptr)) {
      return;  // closed, broken or failed: the text is lost, quietly
    }
    if (written == 0) {
      if (!IsPipe(output)) {
        return;  // a file or device that takes nothing will not take more later
      }
      ::Sleep(FullPipeRetryMilliseconds);
      continue;
    }
    bytes += written;
    count -= written;
  }
}

bool Win32StandardOutputIsCharacterDevice() {
  return ::GetFileType(::GetStdHandle(STD_OUTPUT_HANDLE)) == FILE_TYPE_CHAR;
}
