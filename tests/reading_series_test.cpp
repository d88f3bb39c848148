// Which reading of a query stands, from tables of what each reading came to and what the kernel
// said of its CPUs around it.

#include "platform/linux/reading_series.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

namespace {

// One reading as the rule sees it.
struct Seen {
  // Repeats is a disagreement identical to the one before; OutcomeOf gives it the same flags as
  // Disagrees, and StepsOver passes the repetition separately.
  enum Mark { Agrees, Changed, Disagrees, Repeats, Failed, NoMemory } mark;
  // What the kernel would answer if asked; StepsOver replaces it with NotAsked when the rule
  // doesn't ask.
  CpuSteps steps;
};

// Sets the fields directly, so these tables don't depend on how errno values are classified.
// Agrees leaves every mark clear.
ReadingOutcome OutcomeOf(Seen::Mark mark) {
  ReadingOutcome outcome;
  outcome.changed = mark == Seen::Changed;
  outcome.disagrees = mark == Seen::Disagrees || mark == Seen::Repeats;
  // Only zero or nonzero matters here, since StepsOver records steps and never the code.
  outcome.failure = mark == Seen::Failed ? 5 : 0;
  outcome.memoryExhausted = mark == Seen::NoMemory;
  return outcome;
}

// The steps the rule takes over `readings`, written as "again", "again 4" (after 4 ms), "report"
// or "give up"; the last reading is repeated as long as the rule reads again.
std::vector<std::string> StepsOver(const std::vector<Seen>& readings, size_t limit = 200) {
  ReadingSeries series;
  std::vector<std::string> steps;
  // The limit stops a rule that would read forever; the list then ends in an "again" step, which
  // no expected list does.
  for (size_t i = 0; steps.size() < limit; ++i) {
    // Past the end the index stays on the last entry: with two readings, i = 0, 1, 2, 3 picks 0,
    // 1, 1, 1. `readings` must not be empty, as size() - 1 would wrap and index 0 would not exist.
    const Seen& seen = readings[std::min(i, readings.size() - 1)];
    ReadingOutcome outcome = OutcomeOf(seen.mark);
    // Asked before AfterReading, because that call updates the series and can change the answer.
    CpuSteps said = AsksTheKernel(series, outcome) ? seen.steps : CpuSteps::NotAsked;
    ReadingStep step = AfterReading(series, outcome, seen.mark == Seen::Repeats, said);
    switch (step.next) {
      case NextStep::Report:
        steps.push_back("report");
        return steps;
      case NextStep::GiveUp:
        steps.push_back("give up");
        return steps;
      case NextStep::ReadAgain:
        // A zero pause is written without a number, so reading again at once can be told from a
        // paced reading.
        steps.push_back(step.pause == 0 ? "again" : "again " + std::to_string(step.pause));
        break;
    }
  }
  return steps;
}

using Steps = std::vector<std::string>;

constexpr CpuSteps Settled = CpuSteps::Settled;
constexpr CpuSteps Between = CpuSteps::Between;
constexpr CpuSteps Unknown = CpuSteps::Unknown;

TEST(ReadingSeries, AReadingStandsOnlyOnceTheKernelSaysNoCpuIsBetweenStates) {
  const struct {
    const char* series;
    // The first row says Between yet expects a report, which proves that an undisturbed series
    // never consults the kernel. In the paced row, the Settled changes are the three readings made
    // at once, and the pauses go on 1, 2, 4 across the unpaced one in the middle.
    std::vector<Seen> readings;
    Steps steps;
  } cases[] = {
      {"a settled machine: the kernel is not asked", {{Seen::Agrees, Between}}, {"report"}},
      {"a change, then a reading on a kernel without hotplug files",
       {{Seen::Changed, Unknown}, {Seen::Agrees, Unknown}},
       {"again", "report"}},
      {"changes on a kernel without hotplug files: three readings",
       {{Seen::Changed, Unknown}},
       {"again", "again", "give up"}},
      {"a disagreement that repeats",
       {{Seen::Disagrees, Unknown}, {Seen::Repeats, Unknown}},
       {"again", "report"}},
      {"disagreements that differ each time",
       {{Seen::Disagrees, Unknown}},
       {"again", "again", "give up"}},
      {"a change just as the kernel settles: read again at once",
       {{Seen::Changed, Settled}, {Seen::Agrees, Settled}},
       {"again", "report"}},
      {"a change, then a half-way shape that agrees with itself, then the settled machine",
       {{Seen::Changed, Between},
        {Seen::Agrees, Between},
        {Seen::Agrees, Between},
        {Seen::Agrees, Settled}},
       {"again 1", "again 2", "again 4", "report"}},
      {"a disagreement held still while a CPU is between states, then settled",
       {{Seen::Disagrees, Between},
        {Seen::Repeats, Between},
        {Seen::Repeats, Between},
        {Seen::Repeats, Between},
        {Seen::Repeats, Between},
        {Seen::Repeats, Settled}},
       {"again 1", "again 2", "again 4", "again 8", "again 8", "report"}},
      {"paced readings do not count among the three made at once",
       {{Seen::Changed, Settled},
        {Seen::Changed, Between},
        {Seen::Changed, Between},
        {Seen::Changed, Settled},
        {Seen::Changed, Between},
        {Seen::Changed, Settled}},
       {"again", "again 1", "again 2", "again", "again 4", "give up"}},
      {"a failure after a change ends the query with it",
       {{Seen::Changed, Between}, {Seen::Failed, Between}},
       {"again 1", "report"}},
      {"memory that ran out after a disagreement ends it",
       {{Seen::Disagrees, Settled}, {Seen::NoMemory, Settled}},
       {"again", "report"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StepsOver(c.readings), c.steps) << c.series;
  }
}

// A CPU that stays between states: pauses that double from the first to the longest, then the
// longest, all within the bound, and then the query gives up.
TEST(ReadingSeries, PausesGrowToTheLongestWithinTheirBound) {
  // The opening disagreement disturbs the series, so even readings that agree afterwards are held
  // back while the kernel says Between.
  for (Seen::Mark mark : {Seen::Changed, Seen::Agrees, Seen::Repeats}) {
    Steps steps = StepsOver({{Seen::Disagrees, Between}, {mark, Between}});
    ASSERT_GE(steps.size(), 2u);
    // Also fails if StepsOver stopped at its limit, since the last step would then be another
    // "again".
    EXPECT_EQ(steps.back(), "give up");
    std::vector<uint32_t> pauses;
    for (size_t i = 0; i + 1 < steps.size(); ++i) {
      // rfind with position 0 is a prefix test. A bare "again" fails it, which guarantees that
      // substr(6) below has digits: "again 4" leaves "4".
      ASSERT_EQ(steps[i].rfind("again ", 0), 0u) << steps[i];
      pauses.push_back(static_cast<uint32_t>(std::stoul(steps[i].substr(6))));
    }
    // Must be an ASSERT, because the next check takes begin() + 5.
    ASSERT_GE(pauses.size(), 5u);
    EXPECT_EQ(std::vector<uint32_t>(pauses.begin(), pauses.begin() + 5),
              (std::vector<uint32_t>{FirstPause, 2, 4, LongestPause, LongestPause}));
    uint32_t total = std::accumulate(pauses.begin(), pauses.end(), 0u);
    EXPECT_LE(total, PauseBound);
    // Together with the check above, this pins the stopping point: the pauses fit within the
    // bound, but one more of the longest would pass it.
    EXPECT_GT(total + LongestPause, PauseBound) << "gave up before its bound";
  }
}

TEST(ReadingSeries, TheKernelIsAskedOnceTheSeriesIsDisturbedAndNeverAfterAFailure) {
  ReadingSeries series;
  // Nothing goes through AfterReading until further down, so these first four answers depend on
  // the outcome alone.
  EXPECT_FALSE(AsksTheKernel(series, OutcomeOf(Seen::Agrees)));
  EXPECT_TRUE(AsksTheKernel(series, OutcomeOf(Seen::Changed)));
  EXPECT_TRUE(AsksTheKernel(series, OutcomeOf(Seen::Disagrees)));
  EXPECT_FALSE(AsksTheKernel(series, OutcomeOf(Seen::Failed)));
  // Called only for its effect on the series; the step it returns is not needed.
  AfterReading(series, OutcomeOf(Seen::Changed), false, Unknown);
  // The same outcome as in the first check, now answered the other way because the series
  // remembers the change.
  EXPECT_TRUE(AsksTheKernel(series, OutcomeOf(Seen::Agrees)));
  // Exhausted memory ends the query, so the kernel isn't asked even in a disturbed series.
  EXPECT_FALSE(AsksTheKernel(series, OutcomeOf(Seen::NoMemory)));
}

}  // namespace
