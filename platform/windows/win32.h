#pragma once

#include <cstddef>
#include <cstdint>

// The Win32 calls that cputopo makes, declared without <windows.h>: Windows defines the record
// names that the core defines too, so the two never meet in one file.

// GetModuleHandleW, unchanged.
void* Win32GetModuleHandle(const wchar_t* moduleName);

// GetProcAddress, unchanged: the address of `procName` in `module`, or none.
using Win32Procedure = void (*)();
Win32Procedure Win32GetProcAddress(void* module, const char* procName);

// GetLastError, unchanged.
uint32_t Win32GetLastError();

// WriteFile to the standard output handle as inherited, until every byte is taken; an invalid or
// closed handle or a broken pipe makes it fail, and a failure loses the bytes quietly. A full
// non-blocking pipe is waited for: its 0-byte writes are tried again after a short sleep.
void Win32WriteStandardOutput(const char* bytes, size_t count);

// Whether GetFileType calls the standard output handle a character device: a console or NUL.
bool Win32StandardOutputIsCharacterDevice();
