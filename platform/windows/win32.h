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

// WriteFile to the standard output handle as inherited; an invalid or closed handle makes it
// fail, and a failure loses the bytes quietly.
void Win32WriteStandardOutput(const char* bytes, size_t count);

// Whether GetFileType calls the standard output handle a character device: a console or NUL.
bool Win32StandardOutputIsCharacterDevice();
