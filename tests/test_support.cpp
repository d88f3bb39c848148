/*
 * Captures console output in memory and builds raw processor records for tests. All captures share
 * one file-wide list of writes, which the constructor and destructor both clear, so two
 * CapturedConsole objects alive at once would disturb each other.
 */
#include "tests/test_support.h"

#include "driver/console.h"

namespace {

std::vector<std::string> capturedWrites;

void CaptureWrite(const char* bytes, size_t count) { capturedWrites.emplace_back(bytes, count); }

void PutLittleEndian(std::vector<uint8_t>& bytes, uint64_t value, unsigned width) {
  for (unsigned i = 0; i < width; ++i) {
    bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
  }
}

}  // namespace

CapturedConsole::CapturedConsole(bool characterDevice)
    : replaced_(UseConsoleOutput({CaptureWrite, characterDevice})) {
  capturedWrites.clear();
}

CapturedConsole::~CapturedConsole() {
  UseConsoleOutput(replaced_);
  capturedWrites.clear();
}

std::string CapturedConsole::Bytes() {
  // Text the console still holds joins the list only on a flush. Writes() does not flush, so it
  // shows just the writes already made.
  FlushConsole();
  std::string all;
  for (const std::string& write : capturedWrites) {
    all += write;
  }
  return all;
}

std::vector<std::string> CapturedConsole::Writes() { return capturedWrites; }

std::string WithCrLf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') {
      out += '\r';
    }
    out += c;
  }
  return out;
}

RecordBytes& RecordBytes::Add(uint64_t mask, int32_t relationship, uint64_t reserved0,
                              uint64_t reserved1) {
  PutLittleEndian(bytes, mask, 8);
  PutLittleEndian(bytes, static_cast<uint32_t>(relationship), 4);
  // Padding that puts the union at byte 16 and makes each record 32 bytes long.
  PutLittleEndian(bytes, 0, 4);
  PutLittleEndian(bytes, reserved0, 8);
  PutLittleEndian(bytes, reserved1, 8);
  return *this;
}

RecordBytes& RecordBytes::AddCache(uint64_t mask, uint8_t level, uint8_t associativity,
                                   uint16_t lineSize, uint32_t size, int32_t type) {
  // Packs the cache members in their byte order: level 1, 8 ways, 64-byte lines and 32768 bytes
  // give 0x0000800000400801.
  uint64_t reserved0 =
      level | uint64_t{associativity} << 8 | uint64_t{lineSize} << 16 | uint64_t{size} << 32;
  return Add(mask, RelationCache, reserved0, static_cast<uint32_t>(type));
}

ProcessorInformationBuffer RecordBytes::Buffer(uint32_t byteCount) {
  // The pointer leads into the vector, so adding another record may invalidate it.
  return {bytes.empty() ? nullptr : bytes.data(), byteCount};
}
