#pragma once

#include <cstdint>

// The records exactly as the operating system's query wrote them, with the byte count of its
// last, successful call. The block is absent when the query succeeded before one was made.
struct ProcessorInformationBuffer {
  uint8_t* block = nullptr;
  uint32_t byteCount = 0;  // at most the block's size; 0 without a block
};

// Records lie back to back with this stride, the record's size on 64-bit Windows.
constexpr uint32_t ProcessorRecordSize = 32;

// Both are 32-bit in the records, as in Windows' own declarations, whatever values they hold.
enum LogicalProcessorRelationship : int32_t {  // NOLINT(performance-enum-size)
  RelationProcessorCore = 0,
  RelationNumaNode = 1,
  RelationCache = 2,
  RelationProcessorPackage = 3,
  RelationGroup = 4,
};

enum ProcessorCacheType : int32_t {  // NOLINT(performance-enum-size)
  CacheUnified = 0,
  CacheInstruction = 1,
  CacheData = 2,
  CacheTrace = 3,
};

// The cache view of a record's union (bytes 16 to 27).
struct CacheDescriptor {
  uint8_t Level;
  uint8_t Associativity;
  uint16_t LineSize;
  uint32_t Size;
  int32_t Type;
};

// One record's members as stored; `Reserved` is the union read as two raw words.
struct ProcessorRecord {
  uint64_t ProcessorMask;
  int32_t Relationship;
  uint64_t Reserved[2];
  CacheDescriptor Cache;  // meaningful only when Relationship is RelationCache
};

// The number of whole records: the byte count divided by the stride, remainder dropped.
uint32_t CountWholeRecords(const ProcessorInformationBuffer& buffer);

// Record `index`, which must be below CountWholeRecords(buffer). Reads only its 32 bytes.
ProcessorRecord ReadProcessorRecord(const ProcessorInformationBuffer& buffer, uint32_t index);

// Lays `record` out in the 32 bytes at `bytes` as the operating system would: the union from
// `Cache` for a cache record, from `Reserved` for any other.
void WriteProcessorRecord(uint8_t* bytes, const ProcessorRecord& record);

extern const wchar_t* const RelationshipNames[5];
extern const wchar_t* const CacheTypeNames[4];

// Names clamp into their tables: negative values take the first name, large ones the last.
const wchar_t* RelationshipName(int32_t relationship);
const wchar_t* CacheTypeName(int32_t cacheType);
