/*
 * Turns the text of sysfs files and directory entry names into numbers, CPU sets and cache types.
 * The decimal parsers share ReadDecimal, which stops at the first character that is not a digit,
 * so each caller decides what may follow the number. CPU lists and masks both end as runs of first
 * and last CPU that pass through NormalizeCpuSet. A parser can fail after it has written part of
 * its result, so callers must test the return value first.
 */
#include "platform/linux/sysfs_parse.h"

#include <algorithm>

#include "topology/records.h"

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Reads a decimal number at `text[position]`, advancing past it; fails on no digit or overflow.
bool ReadDecimal(std::string_view text, size_t& position, uint64_t limit, uint64_t& value) {
  size_t start = position;
  value = 0;
  while (position < text.size() && IsDigit(text[position])) {
    uint64_t digit = static_cast<uint64_t>(text[position] - '0');
    // Tests before multiplying, so value never passes limit or wraps. With limit 4294967295 and
    // value 429496729, a digit 5 gives (limit - 5) / 10 = 429496729 and is taken, while a digit 6
    // gives 429496728 and is refused.
    if (value > (limit - digit) / 10) {
      return false;
    }
    value = value * 10 + digit;
    ++position;
  }
  return position > start;
}

int HexValue(char c) {
  if (IsDigit(c)) {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

// Adds the set bits of one mask word, whose lowest bit is CPU `base`, as runs.
void AddMaskWord(uint32_t word, uint64_t base, CpuSet& set) {
  for (unsigned bit = 0; bit < 32; ++bit) {
    if ((word >> bit & 1u) == 0) {
      continue;
    }
    auto cpu = static_cast<uint32_t>(base + bit);
    if (!set.empty() && set.back().last + 1 == cpu) {
      set.back().last = cpu;
    } else {
      set.push_back({cpu, cpu});
    }
  }
}

}  // namespace

bool ParseCpuList(std::string_view text, CpuSet& set) {
  set.clear();
  size_t position = 0;
  for (;;) {
    uint64_t first = 0;
    uint64_t last = 0;
    if (!ReadDecimal(text, position, UINT32_MAX, first)) {
      return false;
    }
    // A single CPU is a range of one: "8" becomes 8-8.
    last = first;
    if (position < text.size() && text[position] == '-') {
      ++position;
      if (!ReadDecimal(text, position, UINT32_MAX, last) || last < first) {
        return false;
      }
    }
    set.push_back({static_cast<uint32_t>(first), static_cast<uint32_t>(last)});
    if (position == text.size()) {
      break;
    }
    // The comma is consumed here, so a trailing one, as in "0-3,", leads back to ReadDecimal,
    // which finds no digit and fails.
    if (text[position++] != ',') {
      return false;
    }
  }
  // Ranges were pushed in the order of the text, overlapping ones included; nothing before this
  // call sorts or merges them.
  NormalizeCpuSet(set);
  return true;
}

bool ParseCpuMask(std::string_view text, CpuSet& set) {
  set.clear();
  if (text.empty()) {
    return false;
  }
  // Words are read from the least significant end; each holds 1 to 8 hexadecimal digits.
  uint64_t base = 0;
  size_t end = text.size();
  for (;;) {
    // end is at least 1 here, so end - 1 cannot wrap.
    size_t comma = text.rfind(',', end - 1);
    size_t start = comma == std::string_view::npos ? 0 : comma + 1;
    if (end == start || end - start > 8) {
      return false;
    }
    uint32_t word = 0;
    for (size_t i = start; i < end; ++i) {
      int digit = HexValue(text[i]);
      if (digit < 0) {
        return false;
      }
      word = word << 4 | static_cast<uint32_t>(digit);
    }
    // High words of zeros are accepted however long the mask is; only a set bit beyond CPU
    // 4294967295 is refused. This also keeps the narrowing in AddMaskWord exact.
    if (word != 0 && base > UINT32_MAX) {
      return false;
    }
    AddMaskWord(word, base, set);
    if (comma == std::string_view::npos) {
      break;
    }
    end = comma;
    base += 32;
    // A comma at the very start leaves an empty top word, refused before end - 1 could wrap.
    if (end == 0) {
      return false;
    }
  }
  NormalizeCpuSet(set);
  return true;
}

bool ParseDecimal(std::string_view text, uint64_t& value) {
  size_t position = 0;
  return ReadDecimal(text, position, UINT64_MAX, value) && position == text.size();
}

bool ParseDecimalList(std::string_view text, HeapArray<uint64_t>& values) {
  values.clear();
  size_t position = 0;
  for (;;) {
    while (position < text.size() && IsSpace(text[position])) {
      ++position;
    }
    if (position == text.size()) {
      // Blank text ends here with no values and counts as a failure.
      return !values.empty();
    }
    uint64_t value = 0;
    if (!ReadDecimal(text, position, UINT64_MAX, value) ||
        (position < text.size() && !IsSpace(text[position]))) {
      return false;
    }
    values.push_back(value);
  }
}

bool ParseCacheSize(std::string_view text, uint64_t& value) {
  size_t position = 0;
  if (!ReadDecimal(text, position, UINT64_MAX, value)) {
    return false;
  }
  if (position == text.size()) {
    return true;
  }
  // Exactly one character may follow the digits, so "32KB" is refused.
  if (position + 1 != text.size()) {
    return false;
  }
  unsigned shift = 0;
  switch (text[position]) {
    case 'K':
      shift = 10;
      break;
    case 'M':
      shift = 20;
      break;
    case 'G':
      shift = 30;
      break;
    default:
      return false;
  }
  // Compares before shifting, so no high bits are lost: "32K" gives 32 << 10 = 32768, and a size
  // too large for 64 bits becomes UINT64_MAX.
  value = value > (UINT64_MAX >> shift) ? UINT64_MAX : value << shift;
  return true;
}

bool ParseCacheType(std::string_view text, int32_t& type) {
  if (text == "Data") {
    type = CacheData;
  } else if (text == "Instruction") {
    type = CacheInstruction;
  } else if (text == "Unified") {
    type = CacheUnified;
  } else {
    return false;
  }
  return true;
}

bool ParseNumberedName(std::string_view name, std::string_view prefix, uint32_t& number) {
  if (name.size() <= prefix.size() || name.substr(0, prefix.size()) != prefix) {
    return false;
  }
  std::string_view digits = name.substr(prefix.size());
  // "cpu0" passes, but "cpu01" does not.
  if (digits.size() > 1 && digits[0] == '0') {
    return false;
  }
  size_t position = 0;
  uint64_t value = 0;
  if (!ReadDecimal(digits, position, UINT32_MAX, value) || position != digits.size()) {
    return false;
  }
  number = static_cast<uint32_t>(value);
  return true;
}
