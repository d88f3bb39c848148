#pragma once

#include <cstdint>

// What one reading of a sysfs tree came to, decided here alone: every call that failed, every
// change and every shortage is noted on the reading's outcome, and one function turns the
// finished reading into its Windows code.

// Which call of the file seam a failure came from.
enum class FileStep : uint8_t { Open, Read, List };

// What a failed call says of the tree: the file is not there (the fallbacks apply), the kernel
// removed it while it was read (a CPU went offline: the tree is read again), or the read failed
// (the query fails).
enum class FileOutcome : uint8_t { Absent, Changed, Failed };

FileOutcome ClassifyFileError(int error, FileStep step);

// The Windows code of a call that failed, for the causes that fail one; what Windows has no word
// for is ERROR_NOT_SUPPORTED. Never ERROR_INSUFFICIENT_BUFFER, which would ask for a larger
// block, nor ERROR_RETRY, which asks for another reading.
uint32_t ErrorOfFailedCall(int error);

// What the reading found of the CPUs, when nothing failed before it could tell.
enum class CpusFound : uint8_t { Online, None, NoneOnline };

// The marks a reading carries.
struct ReadingOutcome {
  uint32_t failure = 0;  // the Windows code of the first call that failed
  bool changed = false;  // a file went away as it was read, or the CPUs online differ
  bool memoryExhausted = false;
  bool disagrees = false;  // what it holds cannot all be true at once of a settled machine
  CpusFound cpus = CpusFound::Online;
};

// What a failed call with `error` says, noted.
void NoteFailedCall(ReadingOutcome& outcome, int error, FileStep step);
void NoteChange(ReadingOutcome& outcome);
void NoteMemoryExhausted(ReadingOutcome& outcome);
void NoteDisagreement(ReadingOutcome& outcome);
void NoteCpusFound(ReadingOutcome& outcome, CpusFound cpus);

// Once a call has failed, met a change or memory ran out, nothing more is read.
bool ReadingDecided(const ReadingOutcome& outcome);

// A reading whose only fault is that it disagrees: its records are kept, for the next reading
// to repeat.
bool OnlyDisagrees(const ReadingOutcome& outcome);

// The Windows code of a reading that ends the query, 0 when its records stand. Memory that ran
// out comes before a failed call; then no CPU at all is ERROR_FILE_NOT_FOUND, no CPU online
// ERROR_NOT_SUPPORTED. A reading that met a change or disagrees ends no query by itself: the
// series of readings decides (reading_series.h).
uint32_t ReadingCode(const ReadingOutcome& outcome);
