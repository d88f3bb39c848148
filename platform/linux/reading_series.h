#pragma once

#include <cstdint>

#include "platform/linux/reading_outcome.h"

// Which reading of a query's readings of the tree is reported, when the tree is read again and
// after what pause, and when the query gives up: a rule over what each reading came to, so that
// no report mixes two states of a machine whose CPUs come and go.

// What the kernel says around a reading of the steps by which it takes CPUs on- and offline:
// asked only once a reading has seen the CPUs change or its caches disagree.
enum class CpuSteps : uint8_t {
  NotAsked,
  Settled,  // every present CPU is at rest, offline or online, the same before and after
  Between,  // a CPU is on its way on- or offline
  Unknown,  // the kernel cannot say: it has no hotplug folder, or no list of present CPUs
};

// A pause after the kernel said a CPU is between states starts at this many milliseconds and
// doubles up to the longest; the pauses of one query stay within the bound, then it gives up.
// A toggle takes the kernel from tens to hundreds of milliseconds, and a machine toggled again
// and again may be settled for 20 ms between two toggles, so no pause may be long enough to
// step over such a moment.
constexpr uint32_t FirstPause = 1;
constexpr uint32_t LongestPause = 8;
constexpr uint32_t PauseBound = 1000;

// Readings that ask for another while the kernel does not say a CPU is between states are made
// at once, this many in all before the query gives up.
constexpr uint32_t ReadingsWithoutPause = 3;

// The readings of one query so far.
struct ReadingSeries {
  bool disturbed = false;  // one of them saw the CPUs change or its caches disagree
  uint32_t withoutPause = 0;
  uint32_t paused = 0;  // milliseconds, in all
  uint32_t nextPause = FirstPause;
};

// Whether the kernel is asked about its CPUs' steps after a finished reading: once the series
// is disturbed or this reading disturbs it, and never after a failure or a shortage, which end
// the query.
bool AsksTheKernel(const ReadingSeries& series, const ReadingOutcome& outcome);

// What the query does after a reading.
enum class NextStep : uint8_t {
  Report,     // the reading ends the query with its own code, its records standing where 0
  ReadAgain,  // after `pause` milliseconds, 0 for none
  GiveUp,     // ERROR_RETRY
};

struct ReadingStep {
  NextStep next;
  uint32_t pause = 0;
};

// A reading ends the query where it failed or memory ran out. Otherwise its records stand if
// it met no change and its caches agree, or it repeats the disagreement of the reading before
// (`repeatsTheLast`: a tree that disagrees the same way twice is that machine's own shape); but
// once the series is disturbed, only where the kernel does not say, around it, that a CPU is
// between states. A reading that does not stand is made again: after a pause where the kernel
// said a CPU is between states, while the pauses stay within their bound; else at once, while
// the readings so made stay within their number.
ReadingStep AfterReading(ReadingSeries& series, const ReadingOutcome& outcome, bool repeatsTheLast,
                         CpuSteps steps);
