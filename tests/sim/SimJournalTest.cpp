// The call journal: one exact line per call, read back with SimJournal.h.
#include <algorithm>
#include <set>

#include "SimTestSupport.h"
#include "gtest/gtest.h"
#include "platform/process.h"
#include "platform/text.h"
#include "sim/robot/SimJournal.h"
#include "tests/support/Files.h"
#include "vendor/PTRobotApi.h"

namespace {

using qlx::sim::JournalCall;

// Has the callback's signature, so SetOpenCloseFunction can be given a real function; the journal
// writes "fn" for it, not an address.
uint32_t QLX_CALL Tray(int32_t, int32_t) { return 0; }

TEST(SimJournal, LinesShowEveryKindOfArgument) {
  simtest::TempJournal journal;
  // The results of the calls are ignored; only the journal lines they leave are checked.
  const auto result = simtest::RunChild({}, journal.Path(), [] {
    PTRobot_Initialize();
    PTRobot_SetupDebugging(u"C:\\log\\dbg \u00e4\u6807.txt", 4, nullptr);
    int32_t robots[10];
    int32_t count = 10;
    PTRobot_EnumRobots(robots, &count);
    PTRobot_EnumRobots(nullptr, &count);
    PTRobot_LoadDrive(-5, 0x10144, 1, 0);
    const PrinterSettings settings{2, -1, 7};
    PTRobot_SetPrinterSettings(65536, &settings);
    PTRobot_SetPrinterSettings(65536, nullptr);
    PrinterSettings2 settings2{};
    settings2.Values[8] = 9;
    PTRobot_SetPrinterSettings2(65536, &settings2);
    char16_t text[16];
    PTRobot_GetErrorString(65536, 20, text, 16, 0);
    PTRobot_PrintFileWithMergeFile(65536, u"two\nlines", nullptr);
    PTRobot_SetRoboticDriveWithoutEnum(65536, 0x10144, u"QXS00D1000", 0, 1, 1);
    PTRobot_SetOpenCloseFunction(Tray);
    PTRobot_SetOpenCloseFunction(nullptr);
    PTRobot_GetSureThingPreview(u"", u"out.bmp", 300);
  });
  ASSERT_EQ(result.exitCode, 0);
  // Strings are written quoted in UTF-8, with backslashes kept and a newline escaped as \n. Output
  // pointers appear as "out" and null pointers as "null", numbers in decimal (0x10144 is 65860),
  // and structures in braces, with every element of the PrinterSettings2 array.
  const std::vector<std::string> expected = {
      "PTRobot_Initialize()",
      "PTRobot_SetupDebugging(\"C:\\log\\dbg \xc3\xa4\xe6\xa0\x87.txt\", 4, null)",
      "PTRobot_EnumRobots(out, out)",
      "PTRobot_EnumRobots(null, out)",
      "PTRobot_LoadDrive(-5, 65860, 1, 0)",
      "PTRobot_SetPrinterSettings(65536, {2, -1, 7})",
      "PTRobot_SetPrinterSettings(65536, null)",
      "PTRobot_SetPrinterSettings2(65536, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, "
      "9})",
      "PTRobot_GetErrorString(65536, 20, out, 16, 0)",
      "PTRobot_PrintFileWithMergeFile(65536, \"two\\nlines\", null)",
      "PTRobot_SetRoboticDriveWithoutEnum(65536, 65860, \"QXS00D1000\", 0, 1, 1)",
      "PTRobot_SetOpenCloseFunction(fn)",
      "PTRobot_SetOpenCloseFunction(null)",
      "PTRobot_GetSureThingPreview(\"\", \"out.bmp\", 300)",
  };
  EXPECT_EQ(qlx::sim::CallTexts(journal.Path()), expected);
  // Every line carries the pid of the process that made the call.
  std::set<int> pids;
  for (const JournalCall& call : qlx::sim::ReadJournal(journal.Path())) pids.insert(call.pid);
  ASSERT_EQ(pids.size(), 1u);
  // A single pid that differs from this process's shows that every call was journalled by one
  // other process.
  EXPECT_NE(static_cast<uint32_t>(*pids.begin()), qlx::platform::CurrentProcessId());
}

// The library's debug and trace files, named in UTF-16 with Windows
// separators, are written where they are named, whatever letters they hold.
TEST(SimJournal, DebugFilesAreWrittenWhereTheyAreNamed) {
  simtest::TempJournal folder;
  std::string windowsFolder = folder.Folder();
  // The names use Windows backslashes, yet the files are found under the forward-slash path, so
  // the simulator turns the separators into the system's own.
  std::replace(windowsFolder.begin(), windowsFolder.end(), '/', '\\');
  const std::string debug = "dbg \xc3\xa4\xe6\xa0\x87.txt";
  const std::string trace = "trace \xc3\xa4\xe6\xa0\x87.txt";
  const auto result = simtest::RunChild({}, "", [&] {
    EXPECT_EQ(
        PTRobot_SetupDebugging(qlx::platform::Utf8ToUtf16(windowsFolder + "\\" + debug).c_str(), 4,
                               qlx::platform::Utf8ToUtf16(windowsFolder + "\\" + trace).c_str()),
        0u);
  });
  ASSERT_EQ(result.exitCode, 0);
  // Each file holds exactly one header line; for the debug file it includes the level given.
  EXPECT_EQ(qlx::testsupport::ReadLines(folder.Folder() + "/" + debug),
            std::vector<std::string>{"PTRobot simulator debug log, level 4"});
  EXPECT_EQ(qlx::testsupport::ReadLines(folder.Folder() + "/" + trace),
            std::vector<std::string>{"PTRobot simulator trace"});
}

TEST(SimJournal, ReaderSplitsArgumentsAndFilters) {
  JournalCall call;
  // Args splits only on commas outside braces and quotes, so "{1, 2, 3}" and "\"a, b\"" each stay
  // one argument.
  ASSERT_TRUE(qlx::sim::ParseJournalLine("4312 PTRobot_SetPrinterSettings(101, {1, 2, 3})", call));
  EXPECT_EQ(call.pid, 4312);
  EXPECT_EQ(call.function, "PTRobot_SetPrinterSettings");
  EXPECT_EQ(call.Args(), (std::vector<std::string>{"101", "{1, 2, 3}"}));
  ASSERT_TRUE(qlx::sim::ParseJournalLine("7 PTRobot_PrintFile(1, \"a, b\", 0)", call));
  EXPECT_EQ(call.Args(), (std::vector<std::string>{"1", "\"a, b\"", "0"}));
  ASSERT_TRUE(qlx::sim::ParseJournalLine("7 PTRobot_Destroy()", call));
  EXPECT_TRUE(call.Args().empty());
  // A line with no leading pid, or one whose parenthesis is never closed, is refused.
  EXPECT_FALSE(qlx::sim::ParseJournalLine("garbage", call));
  EXPECT_FALSE(qlx::sim::ParseJournalLine("12 cut off(1, 2", call));

  simtest::TempJournal journal;
  const auto result = simtest::RunChild({}, journal.Path(), [] {
    PTRobot_ClearMergeList(1);
    PTRobot_AddMergeFields(1, u"x");
    PTRobot_ClearMergeList(2);
  });
  ASSERT_EQ(result.exitCode, 0);
  // Calls keeps only the named function's lines, in journal order, so the AddMergeFields call is
  // left out.
  const auto clears = qlx::sim::Calls(journal.Path(), "PTRobot_ClearMergeList");
  ASSERT_EQ(clears.size(), 2u);
  EXPECT_EQ(clears[1].Text(), "PTRobot_ClearMergeList(2)");
  EXPECT_TRUE(qlx::sim::Calls(journal.Path(), "", 1).empty());
}

}  // namespace
