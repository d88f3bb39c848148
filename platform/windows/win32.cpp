#include "platform/windows/win32.h"

#include <windows.h>

void* Win32GetModuleHandle(const wchar_t* moduleName) { return ::GetModuleHandleW(moduleName); }

Win32Procedure Win32GetProcAddress(void* module, const char* procName) {
  return reinterpret_cast<Win32Procedure>(::GetProcAddress(static_cast<HMODULE>(module), procName));
}

uint32_t Win32GetLastError() { return ::GetLastError(); }

void Win32WriteStandardOutput(const char* bytes, size_t count) {
  HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
  while (count > 0) {
    DWORD written = 0;
    DWORD piece = count > 0x40000000 ? 0x40000000 : static_cast<DWORD>(count);
    if (!::WriteFile(output, bytes, piece, &written, nullptr) || written == 0) {
      return;
    }
    bytes += written;
    count -= written;
  }
}

bool Win32StandardOutputIsCharacterDevice() {
  return ::GetFileType(::GetStdHandle(STD_OUTPUT_HANDLE)) == FILE_TYPE_CHAR;
}
