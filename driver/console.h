#pragma once

#include <cstddef>

#include "driver/format.h"

// Where the console's bytes go. `Write` delivers the bytes and reports nothing: an output that
// is full for the moment is waited for and a partial write continued; only a closed, broken or
// failing output (a full disk among them) loses them, quietly.
struct ConsoleOutput {
  void (*Write)(const char* bytes, size_t count) = nullptr;
  bool characterDevice = false;  // a terminal or the null device: no buffering
};

// Replaces the output used from the next print on; pending text is written to the old one first.
// Returns the output it replaced, standard output when none was chosen before.
ConsoleOutput UseConsoleOutput(ConsoleOutput output);

// Writes out whatever text the buffer still holds. Also runs by itself at normal exit.
void FlushConsole();

void PrintFormattedArguments(const wchar_t* format, const FormatArgument* arguments,
                             size_t argumentCount);

// The one way text reaches standard output: the format's text with each directive replaced by
// its argument, each line feed written as CR LF. A character device gets the call's text before
// the call returns; anything else gets it in blocks of 4096 bytes of text, the rest at exit.
template <typename... Arguments>
void PrintFormatted(const wchar_t* format, Arguments... arguments) {
  const FormatArgument packed[sizeof...(Arguments) + 1] = {FormatArgument(arguments)...,
                                                           FormatArgument(0)};
  PrintFormattedArguments(format, packed, sizeof...(Arguments));
}
