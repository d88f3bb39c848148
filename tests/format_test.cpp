#include "driver/format.h"

#include <gtest/gtest.h>

#include <string>

namespace {

void Append(char c, void* context) { static_cast<std::string*>(context)->push_back(c); }

std::string Format(const wchar_t* format, const FormatArgument* arguments, size_t count) {
  std::string text;
  FormatText(format, arguments, count, Append, &text);
  return text;
}

std::string Format(const wchar_t* format, FormatArgument argument) {
  return Format(format, &argument, 1);
}

struct DirectiveCase {
  const wchar_t* format;
  FormatArgument argument;
  const char* expected;
};

TEST(Formatting, EachDirectiveGivesItsExactText) {
  const DirectiveCase cases[] = {
      {L"%d", int32_t{0}, "0"},
      {L"%d", uint32_t{0xFFFFFFFF}, "-1"},
      {L"%d", uint32_t{2147483648u}, "-2147483648"},
      {L"%d", int32_t{2147483647}, "2147483647"},
      {L"%u", uint32_t{0}, "0"},
      {L"%u", uint32_t{0xFFFFFFFF}, "4294967295"},
      {L"%.2X", uint32_t{0}, "00"},
      {L"%.2X", uint32_t{8}, "08"},
      {L"%.2X", uint32_t{255}, "FF"},
      {L"%.2X", uint32_t{511}, "1FF"},
      {L"%.4X", uint32_t{0}, "0000"},
      {L"%.4X", uint32_t{64}, "0040"},
      {L"%.8X", uint32_t{0}, "00000000"},
      {L"%.8X", uint32_t{32768}, "00008000"},
      {L"%.8X", uint32_t{0xABCDEF01}, "ABCDEF01"},
      // without I64 a directive takes the low 32 bits, as printf's family does of a 64-bit value
      {L"%u", uint64_t{0x100000005}, "5"},
      {L"%.8X", uint64_t{0xFFFFFFFF00000010}, "00000010"},
      {L"%d", int64_t{-4294967296}, "0"},
      {L"%.16I64X", uint64_t{0}, "0000000000000000"},
      {L"%.16I64X", uint64_t{12}, "000000000000000C"},
      {L"%.16I64X", uint64_t{1} << 63, "8000000000000000"},
      {L"%.16I64X", ~uint64_t{0}, "FFFFFFFFFFFFFFFF"},
      {L"%I64d", uint64_t{0}, "0"},
      {L"%I64d", uint64_t{1} << 63, "-9223372036854775808"},
      {L"%I64d", ~uint64_t{0}, "-1"},
      {L"%I64d", uint64_t{140737492551681}, "140737492551681"},
      {L"%s", L"RelationCache", "RelationCache"},
      {L"%s", L"", ""},
      // a 32-bit directive reads only the low half of a wider argument
      {L"%d", uint64_t{0x1FFFFFFFF}, "-1"},
      // every digit of a precision counts, 0 and 9 among them
      {L"%.9X", uint32_t{0xABC}, "000000ABC"},
      {L"%.10X", uint32_t{0xABC}, "0000000ABC"},
      {L"%.09X", uint32_t{0xABC}, "000000ABC"},
      // the sign stays in front of the zeros that pad a negative number
      {L"%.4d", int32_t{-5}, "-0005"},
      {L"%.3I64d", int64_t{-42}, "-042"},
      // an argument of the other kind reads as 0 or as no text, never as a pointer's bits
      {L"%u", L"RelationCache", "0"},
      {L"%.16I64X", L"RelationCache", "0000000000000000"},
      {L"%s", uint32_t{65}, ""},
  };
  for (const DirectiveCase& c : cases) {
    EXPECT_EQ(Format(c.format, c.argument), c.expected) << "format index " << (&c - cases);
  }
}

TEST(Formatting, PlainTextAroundDirectivesIsCopied) {
  FormatArgument arguments[] = {uint64_t{12}, uint64_t{12}};
  EXPECT_EQ(Format(L"\t.ProcessorMask:\t0x%.16I64X\t//%I64d\n", arguments, 2),
            "\t.ProcessorMask:\t0x000000000000000C\t//12\n");
}

// An unknown directive is copied and takes no argument: the next directive gets it.
TEST(Formatting, MissingArgumentsAndUnknownDirectivesAreHarmless) {
  EXPECT_EQ(Format(L"a%db%qc%", nullptr, 0), "ab%qc%");
  FormatArgument arguments[] = {uint32_t{5}, uint32_t{7}};
  EXPECT_EQ(Format(L"%q%.2Z%d%d", arguments, 2), "%q%.2Z57");
}

// A precision is read up to 64 and its further digits are passed over, so a long run of digits
// can neither wrap the count nor ask for an endless run of zeros.
TEST(Formatting, APrecisionStopsGrowingPast64) {
  const struct {
    const wchar_t* format;
    size_t width;
  } cases[] = {
      {L"%.63X", 63},  {L"%.64X", 64},    {L"%.65X", 65},
      {L"%.640X", 64}, {L"%.6399X", 639}, {L"%.99999999999999999999X", 99},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Format(c.format, uint32_t{1}), std::string(c.width - 1, '0') + "1") << c.width;
  }
}

}  // namespace
