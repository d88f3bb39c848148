#pragma once

#include <cstdint>
#include <string_view>

#include "platform/linux/cpu_set.h"

// The parsers take a file's text with its trailing white space and NUL bytes already removed.
// They reject empty text, reversed ranges, numbers that do not fit and anything trailing; on
// rejection `set` or `value` is left unspecified.

// A list such as "0-3,8,10-11".
bool ParseCpuList(std::string_view text, CpuSet& set);

// A mask such as "00000000,000000ff": 32-bit hexadecimal words, most significant first.
bool ParseCpuMask(std::string_view text, CpuSet& set);

// A plain decimal number.
bool ParseDecimal(std::string_view text, uint64_t& value);

// Decimal numbers separated by white space, such as a node's "10 20 40"; white space before
// the first is allowed too.
bool ParseDecimalList(std::string_view text, HeapArray<uint64_t>& values);

// A size in bytes such as "32K", "8M", "1G" or "512"; saturates at the largest uint64_t.
bool ParseCacheSize(std::string_view text, uint64_t& value);

// A cache's type as the kernel names it: "Data", "Instruction" or "Unified", as the
// ProcessorCacheType of its record; nothing else names a type that a record can hold.
bool ParseCacheType(std::string_view text, int32_t& type);

// The number N of a directory entry named prefix followed by N, such as "cpu12" or "index3".
// Leading zeros and numbers beyond 32 bits are rejected, so no two names give the same number.
bool ParseNumberedName(std::string_view name, std::string_view prefix, uint32_t& number);
