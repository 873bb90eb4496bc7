// Building the input tree from what only POSIX file systems offer in a
// test: symbolic links, permissions that bind, a folder named like a drive
// and the time zone set through TZ. Linux only.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "PartivoTestSupport.h"
#include "tests/support/ForkedChild.h"

using namespace partivo_test;

TEST(PartivoInputTree, TooLargeOrDanglingEntriesOfAFolderAreLeftOut) {
  TempDir dir;
  MakeFile(dir / "in/small", 10);
  MakeFile(dir / "in/huge", 8192);
  ASSERT_EQ(symlink((dir / "nowhere").c_str(), (dir / "in/dangling").c_str()), 0);
  Partivo partivo;
  partivo.AddItem(dir / "in", "in", ITEM_OBJECT_1);
  LogCapture log;
  ASSERT_TRUE(partivo.AssignDiscBySize(4096));
  EXPECT_NE(log.Text().find("file is to large"), std::string::npos);
  EXPECT_EQ(AllFileTargets(partivo), std::vector<std::string>{"\\in\\small"});
}

TEST(PartivoInputTree, SymbolicLinkCycleIsNotEnteredAgain) {
  TempDir dir;
  MakeFile(dir / "top/a.txt", 1);
  MakeFile(dir / "top/sub/b.txt", 1);
  ASSERT_EQ(symlink((dir / "top").c_str(), (dir / "top/sub/loop").c_str()), 0);
  for (int32_t flags : {ITEM_OBJECT_1, ITEM_EVERY_DISC}) {
    SCOPED_TRACE(flags);
    Partivo partivo;
    partivo.AddItem(dir / "top", "top", flags);
    ASSERT_TRUE(partivo.AssignDiscBySize(kMiB));
    EXPECT_EQ(AllFileTargets(partivo),
              (std::vector<std::string>{"\\top\\a.txt", "\\top\\sub\\b.txt"}));
  }
}

// A folder reached by a second way (a link beside it) is left out with one
// record naming both ways; its files are planned once.
TEST(PartivoInputTree, FolderReachedASecondWayIsLeftOut) {
  TempDir dir;
  MakeFile(dir / "top/real/f.txt", 1);
  ASSERT_EQ(symlink((dir / "top/real").c_str(), (dir / "top/alias").c_str()), 0);
  for (int32_t flags : {ITEM_OBJECT_1, ITEM_EVERY_DISC}) {
    SCOPED_TRACE(flags);
    Partivo partivo;
    partivo.AddItem(dir / "top", "top", flags);
    LogCapture log;
    ASSERT_TRUE(partivo.AssignDiscBySize(kMiB));
    const std::string text = log.Text();
    const std::vector<std::string> targets = AllFileTargets(partivo);
    ASSERT_EQ(targets.size(), 1u);
    const bool realFirst = targets[0] == "\\top\\real\\f.txt";
    EXPECT_TRUE(realFirst || targets[0] == "\\top\\alias\\f.txt") << targets[0];
    const std::string first = dir / (realFirst ? "top/real" : "top/alias");
    const std::string second = dir / (realFirst ? "top/alias" : "top/real");
    EXPECT_EQ(CountOf(text, "[ERROR]"), 1u) << text;
    EXPECT_NE(text.find("folder already entered as " + first + ", left out: " + second),
              std::string::npos)
        << text;
    EXPECT_EQ(partivo.GetDisc(0).AlignedSize(), 2048u);
  }
}

// Folders each holding two links to the next would plan the last file 2^N
// times if every way in were followed.
TEST(PartivoInputTree, ChainOfDoubledLinksPlansEachFileOnce) {
  TempDir dir;
  const int depth = 16;
  MakeFile(dir / "c" + std::to_string(depth) + "/f.txt", 1);
  MakeDir(dir / "top");
  for (int level = 0; level < depth; ++level) {
    const std::string here = level == 0 ? dir / "top" : dir / "c" + std::to_string(level);
    const std::string next = dir / "c" + std::to_string(level + 1);
    MakeDir(here);
    for (const char* link : {"/a", "/b"}) {
      ASSERT_EQ(symlink(next.c_str(), (here + link).c_str()), 0);
    }
  }
  Partivo partivo;
  partivo.AddItem(dir / "top", "top", ITEM_OBJECT_1);
  LogCapture log;
  ASSERT_TRUE(partivo.AssignDiscBySize(kMiB));
  const std::string text = log.Text();
  EXPECT_EQ(AllFileTargets(partivo).size(), 1u);
  EXPECT_EQ(CountOf(text, "folder already entered as "), static_cast<size_t>(depth)) << text;
}

// However many entries of one folder are left out for one cause, the first
// is logged and the rest are counted in one record at the folder's end.
TEST(PartivoInputTree, RepeatedCausesAreLoggedOncePerFolderWithACount) {
  TempDir dir;
  MakeFile(dir / "other/small", 1);
  MakeFile(dir / "in/sub/big", 8192);
  for (int i = 0; i < 30; ++i) MakeFile(dir / "in/big" + std::to_string(i), 8192);
  for (int i = 0; i < 10; ++i) {
    const std::string link = dir / "in/link" + std::to_string(i);
    ASSERT_EQ(symlink((dir / "other").c_str(), link.c_str()), 0);
  }
  Partivo partivo;
  partivo.AddItem(dir / "in", "in", ITEM_OBJECT_1);
  LogCapture log;
  ASSERT_TRUE(partivo.AssignDiscBySize(4096));
  const std::string text = log.Text();
  EXPECT_EQ(AllFileTargets(partivo).size(), 1u);
  const struct {
    std::string part;
    size_t count;
  } expected[] = {
      {"file is to large, can not burn, split disc fail. ", 2},  // "in" and "in/sub"
      {"29 more files too large for a disc, left out, in " + dir / "in", 1},
      {"folder already entered as ", 1},  // the first link is entered, nine are not
      {"8 more folders already entered another way, left out, in " + dir / "in", 1},
  };
  for (const auto& e : expected) EXPECT_EQ(CountOf(text, e.part), e.count) << e.part << text;
  EXPECT_EQ(CountOf(text, "[ERROR]"), 5u) << text;
}

// What an unreadable folder does: left out inside a folder item, a failed
// assignment as the item itself. `base` holds "in"; returns what went wrong,
// empty when nothing.
std::string CheckUnreadableFolders(const std::string& base) {
  Partivo partivo;
  partivo.AddItem(base + "/in", "in", ITEM_OBJECT_1);
  if (!partivo.AssignDiscBySize(kMiB)) return "assignment with an unreadable subfolder failed";
  if (AllFileTargets(partivo) != std::vector<std::string>{"\\in\\ok.txt"}) return "wrong files";
  if (partivo.GetDisc(0).TotalDirCount() != 1) return "unreadable folder counted";
  Partivo closed;
  closed.AddItem(base + "/in/closed", "c", ITEM_OBJECT_1);
  if (closed.AssignDiscBySize(kMiB)) return "unreadable folder item assigned";
  return "";
}

TEST(PartivoInputTree, UnreadableSubfolderIsLeftOutAndUnreadableItemFails) {
  TempDir dir;
  MakeFile(dir / "in/ok.txt", 1);
  MakeFile(dir / "in/closed/x.txt", 1);
  ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
  ASSERT_EQ(chmod((dir / "in/closed").c_str(), 0), 0);
  if (geteuid() != 0) {
    EXPECT_EQ(CheckUnreadableFolders(dir.Path()), "");
    return;
  }
  // Permissions do not bind the superuser: check as an unprivileged child.
  // The checkout and the temporary folder may lie in folders that user
  // cannot enter, so the child gets the plug-in loaded and its working
  // folder inside the test's folder before it gives up its rights.
  ASSERT_NE(LoadCreatePartivo(), nullptr);
  qlx::testsupport::ChildOptions unprivileged;
  unprivileged.folder = dir.Path();
  unprivileged.unprivileged = true;
  const qlx::testsupport::ChildOutcome outcome = qlx::testsupport::RunInChild(
      [] {
        const std::string problem = CheckUnreadableFolders(".");
        if (!problem.empty()) std::fprintf(stderr, "%s\n", problem.c_str());
        return problem.empty() ? 0 : 1;
      },
      unprivileged);
  ASSERT_TRUE(outcome.exited);
  EXPECT_EQ(outcome.exitCode, 0);
}

TEST(PartivoInputTree, DriveRootContentsGoIntoTheTargetFolder) {
  TempDir dir;
  MakeFile(dir / "E:/a.txt", 1);
  MakeFile(dir / "E:/sub/b.txt", 1);
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(dir.Path());  // "E:/" names the folder "E:" here
  Partivo partivo;
  partivo.AddItem("E:/", "x/y", ITEM_OBJECT_1);
  const bool assigned = partivo.AssignDiscBySize(kMiB);
  std::filesystem::current_path(previous);
  ASSERT_TRUE(assigned);
  EXPECT_EQ(AllFileTargets(partivo), (std::vector<std::string>{"\\x\\a.txt", "\\x\\sub\\b.txt"}));
  EXPECT_TRUE(partivo.GetDisc(0).DirAt("x/y").IsNull());
}

TEST(PartivoInputTree, ImpliedFolderTimeIsLocalWallClock) {
  TempDir dir;
  MakeFile(dir / "f.txt", 1, 1500000000);
  const char* previous = std::getenv("TZ");
  const std::string saved = previous ? previous : "";
  setenv("TZ", "UTC-8", 1);  // eight hours ahead of UTC, no daylight saving
  tzset();
  Partivo partivo;
  partivo.AddItem(dir / "f.txt", "implied/f.txt", ITEM_OBJECT_1);
  const bool assigned = partivo.AssignDiscBySize(kMiB);
  previous ? setenv("TZ", saved.c_str(), 1) : unsetenv("TZ");
  tzset();
  ASSERT_TRUE(assigned);
  const Record folder = partivo.GetDisc(0).DirAt("implied");
  EXPECT_NEAR(folder.ModifyTime() - folder.CreateTime(), 8 * 3600, 1);
  EXPECT_EQ(folder.File(0).ModifyTime(), 1500000000);
}
