// The one checker of reports that the hostile trees, the tree fuzzer and the Windows program's
// test rely on: it passes every real report and names what is wrong with a broken one.

#include "tests/report_check.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tests/machines.h"
#include "tests/record_text.h"

namespace {

// The small machine's report; with two nodes, CPUs 0-1 and 2-3, its records 10 and 11.
std::string SmallMachineReport(bool twoNodes = false) {
  // The text comes from the real reader and renderer, run over a tree of files. The node files
  // must be in place before the read; their lists give the nodes masks 0x3 and 0xC.
  TempTree tree;
  WriteSmallMachine(tree, 4, 2);
  if (twoNodes) {
    tree.File("devices/system/node/node0/cpulist", "0-1\n");
    tree.File("devices/system/node/node1/cpulist", "2-3\n");
  }
  return RenderTopology(ReadSysfsTopology(tree.Root().c_str()));
}

// Replaces the first `from` at or after the `nth` (0-based) occurrence of `after`.
std::string Edited(std::string report, const std::string& after, unsigned nth,
                   const std::string& from, const std::string& to) {
  // Searching on from at + 1 steps past the occurrence just found. The search for `from` starts at
  // `after` itself, so `from` may be part of it, as "[1]" is of the heading it renumbers. When
  // `from` is absent the result is empty, which the caller tests for.
  size_t at = 0;
  for (unsigned i = 0; i <= nth; ++i) {
    at = report.find(after, i == 0 ? 0 : at + 1);
  }
  at = report.find(from, at);
  return at == std::string::npos ? "" : report.replace(at, from.size(), to);
}

TEST(ReportCheck, PassesEveryRealReport) {
  // The layer's check runs the general checks first, so a pass here covers both.
  EXPECT_EQ(LayerReportInconsistency(SmallMachineReport()), "");
  EXPECT_EQ(LayerReportInconsistency(SmallMachineReport(true)), "");
  for (const std::string& name : FixtureNames()) {
    EXPECT_EQ(LayerReportInconsistency(FixtureReport(name)), "") << name;
    EXPECT_EQ(ReportInconsistency(FixtureReport(name)), "") << name;
  }
}

// Rows aimed at the later checks change both renderings of a number, so that the line still
// parses. Turning 0xC into 0xE and 12 into 14, for example, gets past the parser and then shares
// processor 1 with the mask 0x3.
TEST(ReportCheck, NamesWhatIsWrong) {
  const std::string good = SmallMachineReport();
  // The closing tab pins the whole number 0, so the flags edited are those of a core.
  const std::string core = "\t.Relationship:\t0\t";
  const std::string mask = "\t.ProcessorMask:\t0x";
  // The row without a summary keeps the last record's CR LF and drops the blank line after it.
  const struct {
    const char* fault;
    std::string report;
    std::string why;             // what either check says
    bool onlyTheLayers = false;  // true: a report of another system may hold it
  } cases[] = {
      {"a bare LF", Edited(good, "results:", 0, "\r\n", "\n"), "a line without CR LF"},
      {"a record numbered out of turn",
       Edited(good, "SYSTEM_LOGICAL_PROCESSOR_INFORMATION[1]", 0, "[1]", "[2]"),
       "no heading SYSTEM_LOGICAL_PROCESSOR_INFORMATION[1]"},
      {"a member missing",
       Edited(good, "\t.Reserved[1]", 0, "\t.Reserved[1]:\t//0x0000000000000000\t0\r\n", ""),
       "a bad Reserved line in SYSTEM_LOGICAL_PROCESSOR_INFORMATION[0]"},
      {"hexadecimal and decimal apart", Edited(good, mask, 0, "\t//3\r\n", "\t//4\r\n"),
       "a bad ProcessorMask line in SYSTEM_LOGICAL_PROCESSOR_INFORMATION[0]"},
      {"an empty mask", Edited(good, mask, 0, "0x0000000000000003\t//3", "0x0000000000000000\t//0"),
       "an empty mask"},
      {"overlapping cores",
       Edited(good, "SYSTEM_LOGICAL_PROCESSOR_INFORMATION[4]", 0, "0x000000000000000C\t//12",
              "0x000000000000000E\t//14"),
       "overlapping cores"},
      {"overlapping caches of one kind",
       Edited(good, "SYSTEM_LOGICAL_PROCESSOR_INFORMATION[5]", 0, "0x000000000000000C\t//12",
              "0x000000000000000E\t//14"),
       "overlapping caches of one level and type"},
      {"overlapping nodes",
       Edited(SmallMachineReport(true), "SYSTEM_LOGICAL_PROCESSOR_INFORMATION[11]", 0,
              "0x000000000000000C\t//12", "0x000000000000000E\t//14"),
       "overlapping nodes"},
      {"a size past 64 bits in decimal",
       Edited(good, "\t.Cache.Size:\t", 0, "//32768", "//99999999999999999999999"),
       "a bad\t.Cache.Size:\tline in SYSTEM_LOGICAL_PROCESSOR_INFORMATION[1]"},
      {"a relationship past 32 bits",
       Edited(good, "\t.Relationship:\t", 0, "0\t//", "99999999999\t//"),
       "a bad Relationship line in SYSTEM_LOGICAL_PROCESSOR_INFORMATION[0]"},
      {"a miscounted summary", Edited(good, "caches: ", 0, "caches: 4", "caches: 9"),
       "the summary does not tally the records"},
      {"no summary", good.substr(0, good.find("\r\n\r\n") + 2), "no summary"},
      {"core flags beyond 1",
       Edited(good, core, 0, "//0x0000000000000001\t1", "//0x0000000000000101\t257"),
       "a core's union holds more than its flags", true},
  };
  for (const auto& c : cases) {
    // An empty text would itself be judged "no summary", so a failed edit is caught here before it
    // can pass for a verdict on the report.
    ASSERT_FALSE(c.report.empty()) << c.fault << ": the edit found nothing to change";
    EXPECT_EQ(LayerReportInconsistency(c.report), c.why) << c.fault;
    // Flags of 257 agree in both renderings and break only the Linux layer's rule, so the general
    // check accepts them.
    EXPECT_EQ(ReportInconsistency(c.report), c.onlyTheLayers ? "" : c.why) << c.fault;
  }
}

}  // namespace
