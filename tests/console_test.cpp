/*
 * Checks which bytes leave the console and in how many writes, by printing into a CapturedConsole
 * and comparing. Text for a character device leaves with each call, while other output collects
 * into blocks of 4096 bytes until a flush. Writes() shows what has left so far and Bytes() brings
 * out the rest, so the order in which a test asks for them matters.
 */
#include "driver/console.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/test_support.h"

namespace {

TEST(Console, LineFeedsBecomeCrLfAndNothingElseChanges) {
  CapturedConsole console;
  PrintFormatted(L"\nError: Allocation failure\n");
  PrintFormatted(L"Number of NUMA nodes: %d\n", uint32_t{1});
  PrintFormatted(L"\ta\tb\n");
  EXPECT_EQ(console.Bytes(),
            "\r\nError: Allocation failure\r\nNumber of NUMA nodes: 1\r\n\ta\tb\r\n");
}

TEST(Console, CharacterDeviceGetsEachCallInOneWrite) {
  CapturedConsole console(/*characterDevice=*/true);
  PrintFormatted(L"SYSTEM_LOGICAL_PROCESSOR_INFORMATION[%d]\n", uint32_t{7});
  ASSERT_EQ(console.Writes().size(), 1u) << "written before the call returned";
  PrintFormatted(L"\t.Cache.Level:\t%u\n", uint32_t{2});
  EXPECT_EQ(console.Writes(),
            (std::vector<std::string>{"SYSTEM_LOGICAL_PROCESSOR_INFORMATION[7]\r\n",
                                      "\t.Cache.Level:\t2\r\n"}));
}

TEST(Console, FilesAndPipesGetBlocksOf4096TextBytes) {
  CapturedConsole console;
  // 10 characters a line, one of them a line feed: 1000 lines are 10000 bytes of text.
  std::string text;
  // Counting from 1000 keeps every number at four digits, so each line has the same length.
  for (int i = 0; i < 1000; ++i) {
    PrintFormatted(L"line %d\n", uint32_t(1000 + i));
    text += "line " + std::to_string(1000 + i) + "\n";
  }
  std::vector<std::string> writes = console.Writes();
  // 10000 bytes hold two whole blocks of 4096, and the remaining 1808 wait.
  ASSERT_EQ(writes.size(), 2u) << "nothing leaves before a block is full";
  // A block is measured before line feeds are expanded: the first holds 409 of them, so it leaves
  // as 4505 bytes.
  EXPECT_EQ(writes[0], WithCrLf(text.substr(0, 4096)));
  EXPECT_EQ(writes[1], WithCrLf(text.substr(4096, 4096)));
  EXPECT_EQ(console.Bytes(), WithCrLf(text)) << "the rest leaves at the flush";
  EXPECT_EQ(console.Writes().size(), 3u);
}

// A text's last bytes leave at the flush, however few: one byte past a block, or a single one.
TEST(Console, EveryByteLeavesWhateverTheTextsLength) {
  for (bool characterDevice : {false, true}) {
    for (size_t length : {1u, 2u, 4095u, 4096u, 4097u, 8193u}) {
      std::wstring text;
      for (size_t i = 0; i < length; ++i) {
        // Every tenth character is a line feed, so the longer texts also expand. No character is a
        // percent sign, so the text can serve as its own format.
        text += i % 10 == 9 ? L'\n' : static_cast<wchar_t>(L'a' + i % 26);
      }
      CapturedConsole console(characterDevice);
      PrintFormatted(text.c_str());
      EXPECT_EQ(console.Bytes(), WithCrLf(std::string(text.begin(), text.end())))
          << length << " bytes" << (characterDevice ? " to a character device" : "");
    }
  }
}

// At namespace scope because the lambda that appends to it captures nothing.
std::string outerText;

TEST(Console, ACaptureGivesBackTheOutputItReplaced) {
  ConsoleOutput before =
      UseConsoleOutput({[](const char* bytes, size_t count) { outerText.append(bytes, count); }});
  {
    CapturedConsole console;
    PrintFormatted(L"inside\n");
    EXPECT_EQ(console.Bytes(), "inside\r\n");
  }
  PrintFormatted(L"after\n");
  // Text this short is still waiting, so it must be flushed before the earlier output is put back,
  // or outerText would not receive it.
  FlushConsole();
  UseConsoleOutput(before);
  EXPECT_EQ(outerText, "after\r\n");
}

TEST(Console, ShortReportWaitsForTheFlush) {
  CapturedConsole console;
  PrintFormatted(L"\nGetLogicalProcessorInformation results:\n");
  EXPECT_TRUE(console.Writes().empty());
  EXPECT_EQ(console.Bytes(), "\r\nGetLogicalProcessorInformation results:\r\n");
}

}  // namespace
