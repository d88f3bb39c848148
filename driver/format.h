#pragma once

#include <cstddef>
#include <cstdint>

// One argument of a formatted print. Integers keep their bits; the directive that consumes
// an argument decides its width (32 or 64 bits) and whether it reads as signed.
struct FormatArgument {
  uint64_t bits = 0;
  const wchar_t* text = nullptr;

  FormatArgument(int32_t value) : bits(static_cast<uint32_t>(value)) {}
  FormatArgument(uint32_t value) : bits(value) {}
  FormatArgument(int64_t value) : bits(static_cast<uint64_t>(value)) {}
  FormatArgument(uint64_t value) : bits(value) {}
  FormatArgument(const wchar_t* value) : text(value) {}
};

// Receives the formatted text one ASCII character at a time.
using CharacterSink = void (*)(char character, void* context);

// Expands the directives %d, %u, %.NX, %.NI64X, %I64d and %s of `format` with `arguments`,
// in order, and hands every resulting character to `sink`. The text depends on no locale.
// A directive without an argument left produces nothing; an unknown directive is copied.
void FormatText(const wchar_t* format, const FormatArgument* arguments, size_t argumentCount,
                CharacterSink sink, void* context);
