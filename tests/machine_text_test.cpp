// The machines' text: what each line makes of the tree, and the lines that are refused.

#include "tests/machine_text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "tests/temp_tree.h"

namespace {

using Files = std::map<std::string, std::string>;

TEST(MachineText, EachLineGivesItsBytes) {
  struct Case {
    const char* text;
    Files files;
    std::set<std::string> directories;
    Files links = {};
  };
  // Expected content with a zero byte is built with an explicit length, since a plain literal
  // would be cut at the first zero: "0\0\n\0\n" is five bytes. The text itself spells that byte as
  // an escape and so survives being passed as a C string.
  const Case cases[] = {
      {"file cpu/online\n|0-3\n", {{"cpu/online", "0-3\n"}}, {}},
      {"# a comment\n\nfile a\n|one\n|\n|three\n", {{"a", "one\n\nthree\n"}}, {}},
      {"file a\n", {{"a", ""}}, {}},
      {"file a\n|\n", {{"a", "\n"}}, {}},
      {"file a\n|0-1\n\\ no newline at end\n", {{"a", "0-1"}}, {}},
      {"file a\n|0\\0\n|\\0\n", {{"a", std::string("0\0\n\0\n", 5)}}, {}},
      {"file a\n|\\\\x\\x20\\x0d\\xff\\xFE\n", {{"a", "\\x \r\xff\xfe\n"}}, {}},
      {"file a\n|#|not a comment\n|file b\n", {{"a", "#|not a comment\nfile b\n"}}, {}},
      {"dir cpu/cpu0/cpuidle\nfile cpu/cpu0/online\n|1\ndir node\n",
       {{"cpu/cpu0/online", "1\n"}},
       {"cpu/cpu0/cpuidle", "node"}},
      {"link cpu/cpu14/node0 ../../node/node0\nfile node/node0/cpulist\n|0-13\n",
       {{"node/node0/cpulist", "0-13\n"}},
       {},
       {{"cpu/cpu14/node0", "../../node/node0"}}},
  };
  for (const Case& c : cases) {
    MachineTree tree = ReadMachineText(c.text);
    EXPECT_EQ(tree.error, "") << c.text;
    EXPECT_EQ(tree.files, c.files) << c.text;
    EXPECT_EQ(tree.directories, c.directories) << c.text;
    EXPECT_EQ(tree.links, c.links) << c.text;
  }
}

// A link's target is judged from the folder holding the link. From cpu/cpu0, "../../../node0"
// climbs above the tree, and "../.." is refused too although it stops at the tree's own top.
TEST(MachineText, AMalformedLineIsRefusedByNumber) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"|0-3\n", "line 1: content outside a file"},
      {"dir a\n|0-3\n", "line 2: content outside a file"},
      {"file a\n|0\n\\ no newline at end\n|1\n", "line 4: content outside a file"},
      {"file a\n\\ no newline at end\n", "line 2: an empty file has no last line"},
      {"file a\n|\\n\n", "line 2: an escape other than"},
      {"file a\n|\\x2\n", "line 2: an escape other than"},
      {"file a\n|end\\\n", "line 2: an escape other than"},
      {"entry a b\n", "line 1: neither a file"},
      {"link a\n", "line 1: a link whose target is empty"},
      {"link cpu/cpu0/node0 /sys/devices/system/node/node0\n", "line 1: a link whose target"},
      {"link cpu/cpu0/node0 ../../../node0\n", "line 1: a link whose target"},
      {"link cpu/cpu0/node0 ../..\n", "line 1: a link whose target"},
      {"link cpu/../node0 node\n", "line 1: a path that is empty"},
      {"file a\nlink a b\n", "line 2: a path given twice"},
      {" file a\n", "line 1: neither a file"},
      {"file\n", "line 1: a path that is empty"},
      {"file /etc/passwd\n", "line 1: a path that is empty, absolute or leaves the tree"},
      {"file cpu/../../x\n", "line 1: a path that is empty, absolute or leaves the tree"},
      {"dir cpu//x\n", "line 1: a path that is empty, absolute or leaves the tree"},
      {"dir cpu/\n", "line 1: a path that is empty, absolute or leaves the tree"},
      {"file a\nfile a\n", "line 2: a path given twice"},
  };
  for (const Case& c : cases) {
    // Finding the expected text at position 0 means that the error begins with it, so a case may
    // give only the start of a message, but always with the line number.
    EXPECT_EQ(ReadMachineText(c.text).error.rfind(c.error, 0), 0u)
        << c.text << " gave: " << ReadMachineText(c.text).error;
  }
}

// The tree on disk holds the files, the empty directories and the links, below devices/system.
TEST(MachineText, WrittenBelowDevicesSystem) {
  TempTree work;
  MachineTree tree = ReadMachineText(
      "file cpu/cpu0/topology/x\n|0\\0\ndir node\nlink cpu/cpu2/node0 ../../node/node0\n");
  ASSERT_EQ(WriteMachineTree(tree, work.Root()), "");
  EXPECT_EQ(std::filesystem::read_symlink(work.Path("devices/system/cpu/cpu2/node0")),
            "../../node/node0");
  // The length of 3 keeps the zero byte in the comparison.
  EXPECT_EQ(ReadWholeFile(work.Path("devices/system/cpu/cpu0/topology/x")),
            std::string("0\0\n", 3));
  EXPECT_TRUE(std::filesystem::is_directory(work.Path("devices/system/node")));
  EXPECT_TRUE(std::filesystem::is_empty(work.Path("devices/system/node")));
  // This comes last because it alters the tree on disk: with a plain file at cpu/cpu1, the folder
  // that cpu/cpu1/x needs cannot be made, and the writer has to say so.
  work.File("devices/system/cpu/cpu1", "a file where a directory belongs");
  EXPECT_NE(WriteMachineTree(ReadMachineText("file cpu/cpu1/x\n"), work.Root()), "");
}

}  // namespace
