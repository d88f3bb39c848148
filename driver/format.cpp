/*
 * Expands a wide format string in one pass, handing each character straight to the sink. Each
 * percent sign is parsed into a Directive whose end pointer tells the main loop where to resume.
 * Integers are rendered into a local array first, so that the sign and zero padding can go out
 * ahead of the digits.
 */
#include "driver/format.h"

#include <charconv>

namespace {

struct Directive {
  unsigned precision = 0;
  bool wide = false;  // the I64 size prefix
  wchar_t conversion = 0;
  const wchar_t* end = nullptr;  // first character after the directive
};

// Reads "%[.digits][I64]letter" starting at the percent sign.
Directive ParseDirective(const wchar_t* percent) {
  Directive directive;
  const wchar_t* p = percent + 1;
  if (*p == L'.') {
    ++p;
    while (*p >= L'0' && *p <= L'9') {
      // The test keeps precision at 639 or less (63, then a 9), so the product cannot overflow;
      // further digits are still skipped.
      if (directive.precision < 64) {
        directive.precision = directive.precision * 10 + static_cast<unsigned>(*p - L'0');
      }
      ++p;
    }
  }
  if (p[0] == L'I' && p[1] == L'6' && p[2] == L'4') {
    directive.wide = true;
    p += 3;
  }
  directive.conversion = *p;
  // At the terminator, end stays on it, so a lone trailing percent sign does not send the caller
  // past the string.
  directive.end = *p ? p + 1 : p;
  return directive;
}

void EmitDigits(const char* first, const char* last, unsigned precision, CharacterSink sink,
                void* context) {
  for (auto length = static_cast<unsigned>(last - first); length < precision; ++length) {
    sink('0', context);
  }
  for (const char* p = first; p != last; ++p) {
    sink(*p, context);
  }
}

void EmitInteger(const Directive& directive, uint64_t bits, CharacterSink sink, void* context) {
  if (!directive.wide) {
    bits &= 0xFFFFFFFFu;
  }
  // The longest result is 20 characters, as for the largest unsigned 64-bit value; to_chars adds
  // no terminator, so result.ptr marks the end.
  char digits[24] = {};
  std::to_chars_result result{digits, std::errc{}};
  switch (directive.conversion) {
    case L'd':
      if (directive.wide) {
        result = std::to_chars(digits, digits + sizeof digits, static_cast<int64_t>(bits));
      } else {
        result = std::to_chars(digits, digits + sizeof digits,
                               static_cast<int32_t>(static_cast<uint32_t>(bits)));
      }
      break;
    case L'u':
      result = std::to_chars(digits, digits + sizeof digits, bits);
      break;
    default:  // X
      result = std::to_chars(digits, digits + sizeof digits, bits, 16);
      for (char* p = digits; p != result.ptr; ++p) {
        if (*p >= 'a' && *p <= 'f') {
          *p = static_cast<char>(*p - 'a' + 'A');
        }
      }
      break;
  }
  const char* first = digits;
  // The sign goes out before the padding and does not count toward the precision: -5 with
  // precision 3 gives -005.
  if (*first == '-') {
    sink('-', context);
    ++first;
  }
  EmitDigits(first, result.ptr, directive.precision, sink, context);
}

void EmitDirective(const Directive& directive, const FormatArgument& argument, CharacterSink sink,
                   void* context) {
  if (directive.conversion == L's') {
    // A null text, as an integer argument has, prints nothing.
    for (const wchar_t* p = argument.text; p && *p; ++p) {
      sink(static_cast<char>(*p), context);
    }
    return;
  }
  EmitInteger(directive, argument.bits, sink, context);
}

bool IsKnownConversion(wchar_t conversion) {
  return conversion == L'd' || conversion == L'u' || conversion == L'X' || conversion == L's';
}

}  // namespace

void FormatText(const wchar_t* format, const FormatArgument* arguments, size_t argumentCount,
                CharacterSink sink, void* context) {
  size_t next = 0;
  for (const wchar_t* p = format; *p;) {
    if (*p != L'%') {
      sink(static_cast<char>(*p++), context);
      continue;
    }
    Directive directive = ParseDirective(p);
    if (!IsKnownConversion(directive.conversion)) {
      // The directive is copied whole and takes no argument, so "%%" comes out as two percent
      // signs.
      for (; p != directive.end; ++p) {
        sink(static_cast<char>(*p), context);
      }
      continue;
    }
    if (next < argumentCount) {
      EmitDirective(directive, arguments[next++], sink, context);
    }
    p = directive.end;
  }
}
