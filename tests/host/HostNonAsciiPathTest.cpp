// qlxhost with paths that are not ASCII: its program folder, the items, the
// lists it writes and a label file, all named in Chinese. On Windows each
// must reach the system as a wide path.
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "HostRunner.h"
#include "sim/robot/SimJournal.h"

namespace qlx::host::test {
namespace {

using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;

// Stem passed to HostFolder with Reach::Owner in three of these tests, so those runs start from a
// program folder whose name is not ASCII.
constexpr char kProgramStem[] = "程序-";

// The files take 60 KiB and 50 KiB, together 110 KiB, which is more than one 100 KiB disc, so the
// plan needs two discs: two lists and plan.json.
TEST(HostNonAsciiPaths, PlanWritesListsOfANonAsciiItemIntoANonAsciiFolder) {
  HostFolder folder(qlx::testsupport::Reach::Owner, kProgramStem);
  TempFolder data;
  data.MakeFile("光盘/文件一.bin", 60 * 1024);
  data.MakeFile("光盘/文件二.bin", 50 * 1024);
  const std::string item = data.Path() + "/光盘";
  // This folder is not created here, so the run itself must create it under a non-ASCII name
  // before writing into it.
  const std::string lists = data.Path() + "/清单";
  RunResult result = folder.Run({"plan", item, "--size", "100KiB", "--lists", lists});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_THAT(result.out, HasSubstr("Wrote 2 lists and plan.json"));
  EXPECT_THAT(qlx::testsupport::ListFiles(lists),
              ElementsAre("disc-01.list", "disc-02.list", "plan.json"));
  // Sources are compared against their Native forms, so the check holds whichever separator the
  // platform writes into plan.json.
  EXPECT_THAT(FileSources(ParseObject(ReadFile(lists + "/plan.json"))),
              UnorderedElementsAre(Native(item + "/文件一.bin"), Native(item + "/文件二.bin")));
  // Which disc holds which file is not asserted, so both lists are read together; each line maps a
  // target ending in the file name to its source after "=".
  EXPECT_THAT(ReadFile(lists + "/disc-01.list") + ReadFile(lists + "/disc-02.list"),
              AllOf(HasSubstr("/光盘/文件一.bin="), HasSubstr("/光盘/文件二.bin=")));
}

TEST(HostNonAsciiPaths, NamesOutsideTheBasicPlaneStayWholeInJson) {
  // Two UTF-16 units on Windows, one character in the plan.
  HostFolder folder;
  TempFolder data;
  // The name ends in a four-byte UTF-8 sequence, which must come back unchanged in both name and
  // target.
  data.MakeFile("集/笑\xF0\x9F\x98\x80.bin", 10);
  RunResult result = folder.Run({"plan", data.Path() + "/集", "--json"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  auto entries = ParseObject(result.out)->getArray("discs")->getObject(0)->getArray("entries");
  ASSERT_EQ(entries->size(), 2u);  // the folder and the file
  EXPECT_EQ(entries->getObject(1)->getValue<std::string>("name"), "笑\xF0\x9F\x98\x80.bin");
  // Targets use backslashes and start with the item's folder, so that folder becomes the top of
  // the disc.
  EXPECT_EQ(entries->getObject(1)->getValue<std::string>("target"), "\\集\\笑\xF0\x9F\x98\x80.bin");
}

TEST(HostNonAsciiPaths, APluginRefusalInANonAsciiProgramFolderQuotesItsLog) {
  // The disc capacities and the plug-in's log are found in the program
  // folder, whose log the refusal quotes.
  HostFolder folder(qlx::testsupport::Reach::Owner, kProgramStem);
  // A capacity of 0 MB for CD makes the plug-in refuse the job rather than the host.
  folder.Write("assign_disc.ini", "CD_MaxMB = 0\n");
  TempFolder data;
  data.MakeFile("光盘/a.bin", 10);
  RunResult result = folder.Run({"plan", data.Path() + "/光盘", "--disc", "CD"});
  // Exit code 1 is a refusal, which is distinct from the exit code 2 used for usage errors.
  EXPECT_EQ(result.exitCode, 1);
  // The log path is quoted in native form, so the non-ASCII program folder must survive into the
  // message.
  EXPECT_THAT(result.err, AllOf(HasSubstr("get disc max size fail. disc: 1"),
                                HasSubstr("; details in " + Native(folder.Path() + "/Log"))));
}

TEST(HostNonAsciiPaths, PublishAndPrintTakeANonAsciiItemAndLabelFile) {
  HostFolder folder(qlx::testsupport::Reach::Owner, kProgramStem);
  TempFolder data;
  data.MakeFile("光盘/文件.bin", 10 * 1024);
  const std::string label = data.Write("标签/标签.txt", "<<DISC>>\n");
  const std::string journal = data.Path() + "/journal.txt";
  std::filesystem::create_directories(data.Path() + "/run");
  // The robot locks live in XDG_RUNTIME_DIR, here a private folder that only the owner can open.
  std::filesystem::permissions(data.Path() + "/run", std::filesystem::perms::owner_all);
  // One simulated robot, a journal of its calls, and a station file that the later robot commands
  // share, so they find the disc where the previous command left it.
  const std::map<std::string, std::string> env = {{"QLX_SIM_ROBOTS", "1"},
                                                  {"QLX_SIM_JOURNAL", journal},
                                                  {"XDG_RUNTIME_DIR", data.Path() + "/run"},
                                                  {"QLX_SIM_STATE", data.Path() + "/station"}};

  RunResult published =
      folder.Run({"publish", data.Path() + "/光盘", "--burn-seconds", "0", "--label", label}, env);
  ASSERT_EQ(published.exitCode, 0) << published.err;
  EXPECT_THAT(published.out, HasSubstr("Published 1 disc"));
  // Publishing prints through the merge call exactly once, and the journal shows the label file's
  // native path in quotes.
  EXPECT_THAT(sim::CallTexts(journal, "PTRobot_PrintFileWithMerge2"),
              ElementsAre(HasSubstr("\"" + Native(label) + "\"")));

  // The disc must be at the printer before the direct print below.
  ASSERT_EQ(folder.Run({"robot", "move", "0x10000", "input", "printer"}, env).exitCode, 0);
  RunResult printed = folder.Run({"robot", "print", "0x10000", label}, env);
  EXPECT_EQ(printed.exitCode, 0) << printed.err;
  // A direct print goes through PTRobot_PrintFile, a call separate from the merge call, with the
  // same quoted path.
  EXPECT_THAT(sim::CallTexts(journal, "PTRobot_PrintFile"),
              ElementsAre(HasSubstr("\"" + Native(label) + "\"")));
}

}  // namespace
}  // namespace qlx::host::test
