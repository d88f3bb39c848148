#include "platform/linux/reading_series.h"

#include <algorithm>

namespace {

bool EndsTheQuery(const ReadingOutcome& outcome) {
  return outcome.memoryExhausted || outcome.failure != 0;
}

bool Disturbs(const ReadingOutcome& outcome) { return outcome.changed || outcome.disagrees; }

}  // namespace

bool AsksTheKernel(const ReadingSeries& series, const ReadingOutcome& outcome) {
  return !EndsTheQuery(outcome) && (series.disturbed || Disturbs(outcome));
}

ReadingStep AfterReading(ReadingSeries& series, const ReadingOutcome& outcome, bool repeatsTheLast,
                         CpuSteps steps) {
  if (EndsTheQuery(outcome)) {
    return {NextStep::Report};
  }
  bool stands = !outcome.changed && (!outcome.disagrees || repeatsTheLast);
  if (stands && (!series.disturbed || steps != CpuSteps::Between)) {
    return {NextStep::Report};
  }
  series.disturbed = true;
  if (steps == CpuSteps::Between) {
    if (series.paused + series.nextPause > PauseBound) {
      return {NextStep::GiveUp};
    }
    ReadingStep step{NextStep::ReadAgain, series.nextPause};
    series.paused += series.nextPause;
    series.nextPause = std::min(2 * series.nextPause, LongestPause);
    return step;
  }
  if (++series.withoutPause == ReadingsWithoutPause) {
    return {NextStep::GiveUp};
  }
  return {NextStep::ReadAgain};
}
