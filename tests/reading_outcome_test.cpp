// What a reading came to: each failed call by its errno and step, and the order in which the
// marks of a reading decide the query's code.

#include "platform/linux/reading_outcome.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

#include "platform/linux/reading_series.h"
#include "platform/linux/windows_errors.h"
#include "tests/machines.h"
#include "tests/memory_files.h"

namespace {

// One expected cell of the errno table: `kind` is checked against ClassifyFileError, `code`
// against the outcome of a whole query through QueryCode.
struct Expected {
  FileOutcome kind;
  uint32_t code;  // of a reading that met this call alone
};

// Code 0 because an absent file alone leaves a reading undecided and the query still succeeds.
constexpr Expected Absent{FileOutcome::Absent, 0};
// 1237 is ERROR_RETRY, which QueryCode returns once the series gives up on a change met at every
// reading.
constexpr Expected Changed{FileOutcome::Changed, 1237};
constexpr Expected Failed(uint32_t code) { return {FileOutcome::Failed, code}; }

// Turns the kind into a word so that a failed EXPECT_STREQ prints "absent" against "failed", not
// two numbers.
const char* KindName(FileOutcome kind) {
  switch (kind) {
    case FileOutcome::Absent:
      return "absent";
    case FileOutcome::Changed:
      return "changed";
    case FileOutcome::Failed:
      return "failed";
  }
  return "?";
}

// A reading's marks, noted in the order given.
struct Marks {
  // Zero means that no call failed, so Noted skips the failure step.
  int failedCall = 0;  // errno of a read that failed, noted first
  bool changed = false;
  bool memoryExhausted = false;
  CpusFound cpus = CpusFound::Online;
};

// The failure goes in first and the memory mark after it, so a row such as {EIO, true, true}
// coming to 8 shows that rank decides, not the order of noting.
ReadingOutcome Noted(const Marks& marks) {
  ReadingOutcome outcome;
  if (marks.failedCall != 0) {
    NoteFailedCall(outcome, marks.failedCall, FileStep::Read);
  }
  if (marks.changed) {
    NoteChange(outcome);
  }
  if (marks.memoryExhausted) {
    NoteMemoryExhausted(outcome);
  }
  NoteCpusFound(outcome, marks.cpus);
  return outcome;
}

// The query's code where every reading comes to `outcome`, on a kernel that cannot say how its
// CPUs stand; `readings`, how many it made.
uint32_t QueryCode(const ReadingOutcome& outcome, unsigned* readings = nullptr) {
  // One series has to span all the readings, since it is what lets repeated changes add up to
  // giving up. A lasting change comes to three readings; a failure or a plain success ends after
  // one.
  ReadingSeries series;
  ReadingStep step{NextStep::ReadAgain};
  unsigned made = 0;
  while (step.next == NextStep::ReadAgain) {
    ++made;
    step = AfterReading(series, outcome, false,
                        AsksTheKernel(series, outcome) ? CpuSteps::Unknown : CpuSteps::NotAsked);
  }
  if (readings) {
    *readings = made;
  }
  // Giving up has a code of its own, whatever the outcome holds; otherwise the code comes from the
  // last reading's marks.
  return step.next == NextStep::GiveUp ? ERROR_RETRY : ReadingCode(outcome);
}

// Called anew for each row of the tree table, so that calls made to fail and files removed in one
// row don't reach the next.
MemoryFiles SmallMachine() {
  TempTree tree;
  WriteSmallMachine(tree, 2, 2);
  return MemoryFiles(tree.Root());
}

TEST(ReadingOutcome, EachCallByErrnoAndStepThenTheMarksInTheirOrder) {
  // EINVAL is the one row where the step matters: on a read it counts as an absent file, while on
  // an open or a list it fails with 50.
  const struct {
    int error;
    Expected open, read, list;
  } calls[] = {
      {ENOENT, Absent, Absent, Absent},
      {ENOTDIR, Absent, Absent, Absent},
      {EXDEV, Absent, Absent, Absent},
      {ELOOP, Absent, Absent, Absent},
      {EAGAIN, Absent, Absent, Absent},
      {EINVAL, Failed(50), Absent, Failed(50)},
      {ENODEV, Changed, Changed, Changed},
      {EACCES, Failed(5), Failed(5), Failed(5)},
      {EPERM, Failed(5), Failed(5), Failed(5)},
      {EMFILE, Failed(4), Failed(4), Failed(4)},
      {ENFILE, Failed(4), Failed(4), Failed(4)},
      {ENOMEM, Failed(8), Failed(8), Failed(8)},
      {ENAMETOOLONG, Failed(206), Failed(206), Failed(206)},
      {EFBIG, Failed(223), Failed(223), Failed(223)},
      {EIO, Failed(1117), Failed(1117), Failed(1117)},
      {EBUSY, Failed(50), Failed(50), Failed(50)},
      {ESTALE, Failed(50), Failed(50), Failed(50)},
  };
  for (const auto& c : calls) {
    for (const auto& [step, expected] :
         {std::pair{FileStep::Open, c.open}, std::pair{FileStep::Read, c.read},
          std::pair{FileStep::List, c.list}}) {
      const std::string row =
          std::string(std::strerror(c.error)) + " at step " + std::to_string(int(step));
      EXPECT_STREQ(KindName(ClassifyFileError(c.error, step)), KindName(expected.kind)) << row;
      // A fresh outcome for each step, because an earlier failure would keep its code and hide
      // this one.
      ReadingOutcome outcome;
      NoteFailedCall(outcome, c.error, step);
      EXPECT_EQ(QueryCode(outcome), expected.code) << row;
      // Changed and Failed both settle a reading; an absent file lets it go on.
      EXPECT_EQ(ReadingDecided(outcome), expected.kind != FileOutcome::Absent) << row;
    }
  }

  // Members left out of a `noted` initializer keep the defaults of Marks, so {0, true} is a change
  // alone with CPUs online.
  const struct {
    const char* marks;
    Marks noted;
    uint32_t code;
    unsigned readings;
  } precedence[] = {
      {"none", {}, 0, 1},
      {"memory over failure over change", {EIO, true, true}, 8, 1},
      {"memory over change", {0, true, true}, 8, 1},
      {"failure over change", {EIO, true}, 1117, 1},
      {"the first failure", {EACCES, false}, 5, 1},
      {"a change", {0, true}, 1237, 3},
      {"a change over no CPU", {0, true, false, CpusFound::None}, 1237, 3},
      {"a failure over no CPU", {EACCES, false, false, CpusFound::None}, 5, 1},
      {"no CPU at all", {0, false, false, CpusFound::None}, 2, 1},
      {"no CPU online", {0, false, false, CpusFound::NoneOnline}, 50, 1},
  };
  for (const auto& p : precedence) {
    ReadingOutcome outcome = Noted(p.noted);
    // Holds for both EACCES rows. EIO alone would come to 1117, so their expected 5 shows that the
    // later call did not replace the first.
    if (p.noted.failedCall == EACCES) {
      NoteFailedCall(outcome, EIO, FileStep::Open);  // a later failure keeps the first code
    }
    unsigned readings = 0;
    EXPECT_EQ(QueryCode(outcome, &readings), p.code) << p.marks;
    EXPECT_EQ(readings, p.readings) << p.marks;
  }

  // The same order over whole readings of a tree, each reading a reading of its own.
  const struct {
    // A missing file alone comes to 0 in the errno table, yet a missing root or cpu directory is
    // expected to give 2, the same code as the "no CPU at all" row above.
    const char* tree;
    std::function<void(MemoryFiles&)> make;
    std::string report;
    // With a single failed call the second reading goes through, hence 2 and an empty report; a
    // change at every reading uses up all three.
    unsigned readings;
  } trees[] = {
      {"a change at every reading",
       [](MemoryFiles& files) { files.FailInEachReading([](unsigned) { return ENODEV; }); },
       "Error 1237", 3},
      {"a change at one reading", [](MemoryFiles& files) { files.FailCall(5, ENODEV); }, "", 2},
      {"no root", [](MemoryFiles& files) { files.FailCall(1, ENOENT); }, "Error 2", 1},
      {"no cpu directory", [](MemoryFiles& files) { files.Remove("devices/system/cpu"); },
       "Error 2", 1},
      {"a cpu directory that is a file",
       [](MemoryFiles& files) {
         // The directory has to go first so that a plain file can take over its path.
         files.Remove("devices/system/cpu");
         files.Write("devices/system/cpu", "");
       },
       "Error 2", 1},
      {"an unreadable root", [](MemoryFiles& files) { files.FailCall(1, EACCES); }, "Error 5", 1},
  };
  for (const auto& t : trees) {
    MemoryFiles files = SmallMachine();
    t.make(files);
    SysfsTopology topology = files.Read();
    // Success becomes an empty string, which is what the row with one passing change expects.
    std::string report = topology.error != 0 ? "Error " + std::to_string(topology.error) : "";
    EXPECT_EQ(report, t.report) << t.tree;
    // Records and error exclude each other: a failed query hands back no partial records, and a
    // successful one has at least one.
    EXPECT_EQ(topology.records.empty(), topology.error != 0) << t.tree;
    // Counts readings by their opening of the root, which is logged even when that call fails, as
    // the "no root" row with its one reading needs.
    EXPECT_EQ(CountCalls(files.Log(), MemoryFiles::Call::OpenRoot, ""), t.readings) << t.tree;
  }
}

}  // namespace
