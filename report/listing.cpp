/*
 * Prints a buffer of processor records as text, one block for each whole record, in buffer order.
 * Each record is read by index and printed member by member, and most numbers appear in
 * hexadecimal with the decimal value after them.
 */
#include "report/listing.h"

#include "driver/console.h"

namespace {

void ListCache(const CacheDescriptor& cache) {
  // Widened to uint32_t, the type that %u prints. An associativity of 8 shows as 0x08 and 8, a
  // line size of 64 as 0x0040 and 64.
  const uint32_t level = cache.Level;
  const uint32_t associativity = cache.Associativity;
  const uint32_t lineSize = cache.LineSize;
  PrintFormatted(L"\t.Cache.Level:\t%u\n", level);
  PrintFormatted(L"\t.Cache.Associativity:\t0x%.2X\t//%u\n", associativity, associativity);
  PrintFormatted(L"\t.Cache.LineSize:\t0x%.4X\t//%u\n", lineSize, lineSize);
  PrintFormatted(L"\t.Cache.Size:\t0x%.8X\t//%u\n", cache.Size, cache.Size);
  PrintFormatted(L"\t.Cache.Type:\t%d\t//%s\n", cache.Type, CacheTypeName(cache.Type));
}

void ListRecord(uint32_t index, const ProcessorRecord& record) {
  const int32_t reservedIndex[2] = {0, 1};
  PrintFormatted(L"SYSTEM_LOGICAL_PROCESSOR_INFORMATION[%d]\n", index);
  // The decimal form is signed, so a mask with bit 63 set prints as a negative number.
  PrintFormatted(L"\t.ProcessorMask:\t0x%.16I64X\t//%I64d\n", record.ProcessorMask,
                 static_cast<int64_t>(record.ProcessorMask));
  PrintFormatted(L"\t.Relationship:\t%d\t//%s\n", record.Relationship,
                 RelationshipName(record.Relationship));
  for (int32_t i : reservedIndex) {
    PrintFormatted(L"\t.Reserved[%d]:\t//0x%.16I64X\t%I64d\n", i, record.Reserved[i],
                   static_cast<int64_t>(record.Reserved[i]));
  }
  // The cache members are read only when the relationship says the record describes a cache.
  if (record.Relationship == RelationCache) {
    ListCache(record.Cache);
  }
}

}  // namespace

void ListProcessorInformation(const ProcessorInformationBuffer& buffer) {
  const uint32_t count = CountWholeRecords(buffer);
  for (uint32_t i = 0; i < count; ++i) {
    ListRecord(i, ReadProcessorRecord(buffer, i));
  }
}
