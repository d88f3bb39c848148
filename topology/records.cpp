/*
 * Converts between 32-byte stored records and ProcessorRecord, and maps relationship and cache
 * type values to names. The reader fills both views of the union, while the writer picks one by
 * Relationship. Reader and writer spell out the same byte offsets separately, so a change to one
 * needs the same change in the other.
 */
#include "topology/records.h"

namespace {

// Records are little-endian whatever the host, so members are assembled byte by byte.
uint64_t ReadLittleEndian(const uint8_t* bytes, unsigned width) {
  uint64_t value = 0;
  // Starts at the highest byte: the bytes 34 12 (hex) give 0x12, then 0x1234. Testing before the
  // decrement lets the unsigned index reach 0 and stop.
  for (unsigned i = width; i-- > 0;) {
    value = (value << 8) | bytes[i];
  }
  return value;
}

void WriteLittleEndian(uint8_t* bytes, uint64_t value, unsigned width) {
  for (unsigned i = 0; i < width; ++i) {
    bytes[i] = static_cast<uint8_t>(value >> (8 * i));
  }
}

// With five names, -1 gives the first, 4 the last, and 9 also the last. The count must be at least
// 1.
const wchar_t* ClampedName(const wchar_t* const* names, int32_t count, int32_t value) {
  if (value < 0) {
    return names[0];
  }
  return names[value < count ? value : count - 1];
}

}  // namespace

// Indexed by the value of LogicalProcessorRelationship, so the order must follow the enum.
const wchar_t* const RelationshipNames[5] = {
    L"RelationProcessorCore",    L"RelationNumaNode", L"RelationCache",
    L"RelationProcessorPackage", L"RelationGroup",
};

const wchar_t* const CacheTypeNames[4] = {
    L"CacheUnified",
    L"CacheInstruction",
    L"CacheData",
    L"CacheTrace",
};

uint32_t CountWholeRecords(const ProcessorInformationBuffer& buffer) {
  // Shifting by 5 divides by 32, so it must change together with ProcessorRecordSize. A count of
  // 100 bytes gives 3 records.
  return buffer.byteCount >> 5;
}

ProcessorRecord ReadProcessorRecord(const ProcessorInformationBuffer& buffer, uint32_t index) {
  const uint8_t* bytes = buffer.block + static_cast<uint64_t>(index) * ProcessorRecordSize;
  ProcessorRecord record;
  record.ProcessorMask = ReadLittleEndian(bytes, 8);
  record.Relationship = static_cast<int32_t>(ReadLittleEndian(bytes + 8, 4));
  // Reserved and Cache are read from the same bytes whatever the relationship, so in a cache
  // record the lowest byte of Reserved[0] is also the level.
  record.Reserved[0] = ReadLittleEndian(bytes + 16, 8);
  record.Reserved[1] = ReadLittleEndian(bytes + 24, 8);
  record.Cache.Level = bytes[16];
  record.Cache.Associativity = bytes[17];
  record.Cache.LineSize = static_cast<uint16_t>(ReadLittleEndian(bytes + 18, 2));
  record.Cache.Size = static_cast<uint32_t>(ReadLittleEndian(bytes + 20, 4));
  record.Cache.Type = static_cast<int32_t>(ReadLittleEndian(bytes + 24, 4));
  return record;
}

void WriteProcessorRecord(uint8_t* bytes, const ProcessorRecord& record) {
  WriteLittleEndian(bytes, record.ProcessorMask, 8);
  WriteLittleEndian(bytes + 8, static_cast<uint32_t>(record.Relationship), 4);
  WriteLittleEndian(bytes + 12, 0, 4);  // the padding before the union
  // In ProcessorRecord the two views are separate members, so a change to Reserved in a cache
  // record is not written.
  if (record.Relationship == RelationCache) {
    bytes[16] = record.Cache.Level;
    bytes[17] = record.Cache.Associativity;
    WriteLittleEndian(bytes + 18, record.Cache.LineSize, 2);
    WriteLittleEndian(bytes + 20, record.Cache.Size, 4);
    WriteLittleEndian(bytes + 24, static_cast<uint32_t>(record.Cache.Type), 4);
    // The cache view ends at byte 27; zeroing the rest keeps old block contents out of the record.
    WriteLittleEndian(bytes + 28, 0, 4);
  } else {
    WriteLittleEndian(bytes + 16, record.Reserved[0], 8);
    WriteLittleEndian(bytes + 24, record.Reserved[1], 8);
  }
}

const wchar_t* RelationshipName(int32_t relationship) {
  return ClampedName(RelationshipNames, 5, relationship);
}

const wchar_t* CacheTypeName(int32_t cacheType) {
  return ClampedName(CacheTypeNames, 4, cacheType);
}
