// Files whose text ends on a page boundary, read through the system's own calls: the read after
// the last page finds the end of the file, which is not a failure, whatever errno an earlier
// call left behind (the files the tree lacks leave ENOENT).

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/machines.h"
#include "tests/record_text.h"

namespace {

// Every file of the tree made `pages` pages long, its text followed by line feeds, which the
// reads drop as trailing white space.
void PadToPages(const TempTree& tree, size_t pages) {
  for (const auto& entry : std::filesystem::recursive_directory_iterator(tree.Root())) {
    if (entry.is_regular_file()) {
      std::string text = ReadWholeFile(entry.path().string());
      text.resize(pages * 4096, '\n');
      std::ofstream(entry.path(), std::ios::binary | std::ios::trunc) << text;
    }
  }
}

TEST(WholePages, AFileOfWholePagesReadsAsItsText) {
  TempTree plain;
  WriteSmallMachine(plain, 4, 2);
  std::string expected = RenderTopology(ReadSysfsTopology(plain.Root().c_str()));
  ASSERT_NE(expected.find("Number of logical processors: 4"), std::string::npos);
  for (size_t pages : {size_t{1}, size_t{2}}) {
    TempTree padded;
    WriteSmallMachine(padded, 4, 2);
    PadToPages(padded, pages);
    EXPECT_EQ(RenderTopology(ReadSysfsTopology(padded.Root().c_str())), expected)
        << pages << " pages a file";
  }
}

}  // namespace
