#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "driver/console.h"
#include "topology/records.h"

// Sends the console's bytes to memory for the life of the object, then gives the console back
// the output it had; each write is kept apart, so tests can see where the output was cut into
// writes.
class CapturedConsole {
 public:
  explicit CapturedConsole(bool characterDevice = false);
  ~CapturedConsole();
  CapturedConsole(const CapturedConsole&) = delete;
  CapturedConsole& operator=(const CapturedConsole&) = delete;

  // Every byte written so far, after flushing what the console still holds.
  std::string Bytes();
  std::vector<std::string> Writes();

 private:
  ConsoleOutput replaced_;
};

// The text as the console writes it: each line feed preceded by a carriage return.
std::string WithCrLf(const std::string& text);

// Records crafted byte by byte, as the operating system would lay them out.
struct RecordBytes {
  std::vector<uint8_t> bytes;

  RecordBytes& Add(uint64_t mask, int32_t relationship, uint64_t reserved0 = 0,
                   uint64_t reserved1 = 0);
  RecordBytes& AddCache(uint64_t mask, uint8_t level, uint8_t associativity, uint16_t lineSize,
                        uint32_t size, int32_t type);
  ProcessorInformationBuffer Buffer(uint32_t byteCount);
  ProcessorInformationBuffer Buffer() { return Buffer(static_cast<uint32_t>(bytes.size())); }
};
