// The two report stages on arbitrary records and byte counts: every whole record is listed, no
// byte past the count is read, and the text is ASCII with CR LF line ends.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "driver/console.h"
#include "report/listing.h"
#include "report/summary.h"

namespace {

std::string output;

void Capture(const char* bytes, size_t count) { output.append(bytes, count); }

void Require(bool condition) {
  if (!condition) {
    std::abort();
  }
}

}  // namespace

// The first four bytes are the byte count, at most the records that follow; the records lie in
// a block of exactly that many bytes, so that the sanitizer sees any read past them.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) {
    return 0;
  }
  uint32_t count = 0;
  std::memcpy(&count, data, 4);
  size_t available = size - 4;
  if (count > available) {
    count = static_cast<uint32_t>(available);
  }
  auto* block = static_cast<uint8_t*>(std::malloc(count != 0 ? count : 1));
  std::memcpy(block, data + 4, count);
  ProcessorInformationBuffer buffer{count != 0 ? block : nullptr, count};

  output.clear();
  UseConsoleOutput({Capture, false});
  ListProcessorInformation(buffer);
  SummarizeProcessorInformation(buffer);
  FlushConsole();
  std::free(block);

  size_t records = 0;
  for (size_t at = output.find("SYSTEM_LOGICAL_PROCESSOR_INFORMATION["); at != std::string::npos;
       at = output.find("SYSTEM_LOGICAL_PROCESSOR_INFORMATION[", at + 1)) {
    ++records;
  }
  Require(records == count / 32);
  for (size_t i = 0; i < output.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(output[i]);
    Require(c == '\t' || (c >= 0x20 && c <= 0x7E) || (c == '\r' && output[i + 1] == '\n') ||
            (c == '\n' && i > 0 && output[i - 1] == '\r'));
  }
  Require(output.find("\r\nGetLogicalProcessorInformation results:\r\n") != std::string::npos);
  return 0;
}
