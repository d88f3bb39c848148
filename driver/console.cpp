#include "driver/console.h"

#include "platform/platform.h"

namespace {

constexpr size_t ConsoleBufferSize = 4096;

// Line feeds become CR LF on the way out; `out` holds at least twice `count` bytes.
size_t TranslateLineEnds(const char* text, size_t count, char* out) {
  size_t length = 0;
  for (size_t i = 0; i < count; ++i) {
    if (text[i] == '\n') {
      out[length++] = '\r';
    }
    out[length++] = text[i];
  }
  return length;
}

// Static rather than on the stack, which may be small: the program has one thread.
char translated[2 * ConsoleBufferSize];

void WriteTranslated(const ConsoleOutput& output, const char* text, size_t count) {
  char* bytes = translated;
  while (count > 0) {
    size_t piece = count < ConsoleBufferSize ? count : ConsoleBufferSize;
    if (output.Write) {
      output.Write(bytes, TranslateLineEnds(text, piece, bytes));
    }
    text += piece;
    count -= piece;
  }
}

// The console's one piece of state: the output in use and the text not yet written. Its
// destructor runs at normal exit, so buffered text reaches the output on every exit code.
struct Console {
  bool ready = false;
  ConsoleOutput output;
  size_t used = 0;
  char text[ConsoleBufferSize];

  ~Console() { Flush(); }

  void Prepare() {
    if (!ready) {
      output = StandardOutput();
      ready = true;
    }
  }

  void Flush() {
    WriteTranslated(output, text, used);
    used = 0;
  }

  void Append(char character) {
    if (used == ConsoleBufferSize) {
      Flush();
    }
    text[used++] = character;
  }
};

Console console;

void AppendToConsole(char character, void*) { console.Append(character); }

}  // namespace

ConsoleOutput UseConsoleOutput(ConsoleOutput output) {
  console.Prepare();
  console.Flush();
  ConsoleOutput replaced = console.output;
  console.output = output;
  return replaced;
}

void FlushConsole() { console.Flush(); }

void PrintFormattedArguments(const wchar_t* format, const FormatArgument* arguments,
                             size_t argumentCount) {
  console.Prepare();
  FormatText(format, arguments, argumentCount, AppendToConsole, nullptr);
  if (console.output.characterDevice) {
    console.Flush();
  }
}
