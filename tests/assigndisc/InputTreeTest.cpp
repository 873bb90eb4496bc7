// Building the input tree: target paths, folder items, the file-system walk
// and the failures an assignment reports.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "PartivoTestSupport.h"

using namespace partivo_test;

namespace {

// True when any folder below `record` is named "." or "..".
bool HasDotFolder(const Record& record) {
  // Recurses depth-first and returns at the first dot name, at any depth.
  for (const Record& dir : record.Dirs()) {
    if (dir.Name() == "." || dir.Name() == ".." || HasDotFolder(dir)) return true;
  }
  return false;
}

}  // namespace

// Each case adds one 10-byte file under a new target and expects exactly one file at the listed
// backslash path. A ".." that would rise above the root is dropped. For example, "a/../../b/x.pdf"
// leaves "\b\x.pdf". A null or empty target keeps the source name at the root.
TEST(PartivoInputTree, FileItemTargetPaths) {
  TempDir dir;
  const std::string source = dir / "src/report.pdf";
  MakeFile(source, 10);
  const struct {
    const char* target;
    const char* expected;
  } cases[] = {
      {"docs/report.pdf", "\\docs\\report.pdf"},
      {"docs\\sub\\r.pdf", "\\docs\\sub\\r.pdf"},
      {"docs/", "\\report.pdf"},  // parent of a folder path is the folder above
      {"\\", "\\report.pdf"},
      {"new.pdf", "\\new.pdf"},
      {" a /x.txt", "\\a\\x.txt"},  // names trimmed
      {"", "\\report.pdf"},
      {nullptr, "\\report.pdf"},
      {"../x.pdf", "\\x.pdf"},
      {"a/../../b/x.pdf", "\\b\\x.pdf"},
      {"x/..", "\\x\\report.pdf"},
      {"./y/./z.pdf", "\\y\\z.pdf"},
  };
  for (const auto& c : cases) {
    // The null target is shown with a fixed label, so a failure still names its case.
    SCOPED_TRACE(c.target ? c.target : "(null)");
    // A new object for each case keeps items from earlier cases off the disc.
    Partivo partivo;
    partivo.AddItem(source.c_str(), c.target, ITEM_OBJECT_1);
    ASSERT_TRUE(partivo.AssignDiscBySize(kMiB));
    EXPECT_EQ(AllFileTargets(partivo), std::vector<std::string>{c.expected});
    // Besides the path string, this checks that no "." or ".." folder record was built while the
    // target's segments were walked.
    EXPECT_FALSE(HasDotFolder(partivo.GetDisc(0)));
  }
}

// Targets that differ only in ASCII letter case make two sibling folders, so the folder names
// implied by targets are compared byte for byte.
TEST(PartivoInputTree, ImpliedFoldersAreCaseSensitive) {
  TempDir dir;
  MakeFile(dir / "x.txt", 1);
  MakeFile(dir / "y.txt", 1);
  Partivo partivo;
  partivo.AddItem(dir / "x.txt", "a/x.txt", ITEM_OBJECT_2);
  partivo.AddItem(dir / "y.txt", "A/y.txt", ITEM_OBJECT_1);
  ASSERT_TRUE(partivo.AssignDiscBySize(kMiB));
  const Record disc = partivo.GetDisc(0);
  ASSERT_EQ(disc.DirCount(), 2);
  EXPECT_EQ(disc.DirAt("a").FileTargets(), std::vector<std::string>{"\\a\\x.txt"});
  EXPECT_EQ(disc.DirAt("A").FileTargets(), std::vector<std::string>{"\\A\\y.txt"});
  // A folder that exists only because a target passes through it has no source path.
  EXPECT_EQ(disc.DirAt("a").SourcePath(), "");
}

TEST(PartivoInputTree, FolderItemTargets) {
  TempDir dir;
  MakeFile(dir / "pics/a.jpg", 1);
  MakeFile(dir / "pics/2019/b.jpg", 1);
  const struct {
    const char* target;
    std::vector<std::string> expected;
  } cases[] = {
      {"backup/photos", {"\\backup\\photos\\a.jpg", "\\backup\\photos\\2019\\b.jpg"}},
      {"backup/", {"\\a.jpg", "\\2019\\b.jpg"}},       // the folder above "backup", unnamed
      {"\\", {"\\a.jpg", "\\2019\\b.jpg"}},            // contents at the root
      {"", {"\\pics\\a.jpg", "\\pics\\2019\\b.jpg"}},  // under its own name
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    Partivo partivo;
    // With split level 0 the folder is placed as one record, so its target alone decides where
    // both files land. Files come before subfolders because FileTargets lists them that way.
    partivo.SetSplitLevel(0);
    partivo.AddItem(dir / "pics", c.target, ITEM_OBJECT_1);
    ASSERT_TRUE(partivo.AssignDiscBySize(kMiB));
    EXPECT_EQ(AllFileTargets(partivo), c.expected);
  }
}

// A trailing "..", a trailing "." and a trailing slash all resolve to the folder itself. With an
// empty target, the folder is therefore named "pics" and not by the dot or the empty last segment.
TEST(PartivoInputTree, SourceNamesEndingInDotsResolve) {
  TempDir dir;
  MakeFile(dir / "pics/a.jpg", 1);
  MakeFile(dir / "pics/2019/b.jpg", 1);
  for (const std::string& source : {dir / "pics/2019/..", dir / "pics/.", dir / "pics/"}) {
    SCOPED_TRACE(source);
    Partivo partivo;
    partivo.AddItem(source, "", ITEM_OBJECT_1);
    ASSERT_TRUE(partivo.AssignDiscBySize(kMiB));
    EXPECT_EQ(AllFileTargets(partivo),
              (std::vector<std::string>{"\\pics\\a.jpg", "\\pics\\2019\\b.jpg"}));
    EXPECT_FALSE(HasDotFolder(partivo.GetDisc(0)));
  }
}

// The folder's contents go to the root, yet the record keeps its source name. It reports the same
// empty target path as the disc record itself.
TEST(PartivoInputTree, FolderAtImageRootKeepsSourceNameAndEmptyTarget) {
  TempDir dir;
  MakeFile(dir / "pics/a.jpg", 1);
  Partivo partivo;
  partivo.SetSplitLevel(0);  // places the folder record itself
  partivo.AddItem(dir / "pics", "\\", ITEM_OBJECT_1);
  ASSERT_TRUE(partivo.AssignDiscBySize(kMiB));
  const Record folder = partivo.GetDisc(0).Dir(0);
  ASSERT_FALSE(folder.IsNull());
  EXPECT_EQ(folder.Name(), "pics");
  EXPECT_EQ(folder.TargetPath(), "");
  EXPECT_EQ(folder.SourcePath(), dir / "pics");
}

TEST(PartivoInputTree, FolderItemsMakeFoldersAndOtherFlagsAreIgnored) {
  TempDir dir;
  MakeFile(dir / "f.txt", 1);
  Partivo partivo;
  partivo.SetSplitLevel(0);
  // A folder item needs no source. Its target alone creates "empty" and "deeper" below it.
  partivo.AddItem(nullptr, "empty/deeper", ITEM_FOLDER);
  // This item carries the flag 0x08 and adds no file, which is why the file count below stays 0.
  partivo.AddItem((dir / "f.txt").c_str(), "ignored.txt", 0x08);
  ASSERT_TRUE(partivo.AssignDiscBySize(kMiB));
  const Record disc = partivo.GetDisc(0);
  EXPECT_FALSE(disc.DirAt("empty/deeper").IsNull());
  EXPECT_EQ(disc.TotalFileCount(), 0);
  // The nested pair counts as 2, following the rule checked by ExpectSumsBelow.
  EXPECT_EQ(disc.TotalDirCount(), 2);
}

TEST(PartivoInputTree, LongAndNonAsciiPathsAreKeptWhole) {
  TempDir dir;
  // Each name is 200 bytes, so the target passes 600 bytes. Non-ASCII UTF-8 bytes are added in
  // both the source and the target.
  const std::string longName(200, 'n');
  const std::string source = dir / longName + "/" + longName + "/caf\xc3\xa9.txt";
  MakeFile(source, 5);
  const std::string target = longName + "/" + longName + "/" + longName + "/na\xc3\xafve.txt";
  Partivo partivo;
  partivo.AddItem(source, target, ITEM_OBJECT_1);
  ASSERT_TRUE(partivo.AssignDiscBySize(kMiB));
  const std::vector<std::string> targets = AllFileTargets(partivo);
  ASSERT_EQ(targets.size(), 1u);
  EXPECT_EQ(targets[0], "\\" + longName + "\\" + longName + "\\" + longName + "\\na\xc3\xafve.txt");
  const Record file = partivo.GetDisc(0).DirAt(longName + "/" + longName + "/" + longName).File(0);
  EXPECT_EQ(file.SourcePath(), source);
}

// A 2049-byte file aligns to 4096 bytes, which is more than a 2048-byte disc holds.
TEST(PartivoInputTree, FileTooLargeForCapacity) {
  TempDir dir;
  MakeFile(dir / "f.bin", 2049);
  {
    Partivo partivo;
    partivo.AddItem(dir / "f.bin", "f.bin", ITEM_OBJECT_1);
    LogCapture log;
    EXPECT_FALSE(partivo.AssignDiscBySize(2048));
    const std::string text = log.Text();
    EXPECT_NE(text.find("[CPartivoImpl::InsertFile ("), std::string::npos) << text;
    EXPECT_NE(text.find(")] file is to large, can not burn, split disc fail. " + dir / "f.bin"),
              std::string::npos)
        << text;
  }
  // A capacity of 4096 equals the file's aligned size exactly, so a file that fills a whole disc
  // is accepted.
  Partivo partivo;
  partivo.AddItem(dir / "f.bin", "f.bin", ITEM_OBJECT_1);
  EXPECT_TRUE(partivo.AssignDiscBySize(4096));
}

// Failures of the file system or of the path end the call with false and one
// record; the object stays usable.
TEST(PartivoInputTree, FailuresReturnFalseWithOneRecord) {
  TempDir dir;
  MakeFile(dir / "good.txt", 1);
  const struct {
    std::string source;
    const char* target;
    const char* expected;
  } cases[] = {
      {dir / "missing.txt", "m.txt", "Exception; File not found: "},
      {dir / "good.txt", "C:", "Exception; Bad path syntax: C:"},
      {dir / "good.txt", "a:b/c", "Exception; Bad path syntax"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    Partivo partivo;
    // A valid item placed first shows that a failure drops the whole assignment, since the disc
    // count below is 0 and not 1.
    partivo.AddItem(dir / "good.txt", "first.txt", ITEM_OBJECT_1);
    partivo.AddItem(c.source, c.target, ITEM_OBJECT_1);
    LogCapture log;
    EXPECT_FALSE(partivo.AssignDiscBySize(kMiB));
    const std::string text = log.Text();
    EXPECT_NE(text.find("[CPartivoImpl::GuardedAssign ("), std::string::npos) << text;
    EXPECT_NE(text.find(c.expected), std::string::npos) << text;
    EXPECT_EQ(partivo.GetDiscCount(), 0);
  }
}

TEST(PartivoInputTree, SecondAssignmentStartsAfresh) {
  TempDir dir;
  // Each file aligns to 614400 bytes, and two of them would exceed 1 MiB (1048576). The first
  // assignment therefore makes three discs with one file each.
  for (const char* name : {"a", "b", "c"}) MakeFile(dir / "in" + "/" + name, 600 * 1024);
  Partivo partivo;
  partivo.AddItem(dir / "in", "in", ITEM_OBJECT_1);
  ASSERT_TRUE(partivo.AssignDiscBySize(kMiB));
  const Layout first = LayoutOf(partivo);
  const Record firstDisc = partivo.GetDisc(0);
  ASSERT_TRUE(partivo.AssignDiscBySize(kMiB));
  // Repeating the assignment at the same capacity gives the same layout, so discs from the earlier
  // run are not added to it.
  EXPECT_EQ(LayoutOf(partivo), first);
  EXPECT_EQ(partivo.GetDisc(0).TotalFileCount(), 1);
  ASSERT_TRUE(partivo.AssignDiscBySize(4 * kMiB));

  Partivo fresh;
  fresh.AddItem(dir / "in", "in", ITEM_OBJECT_1);
  ASSERT_TRUE(fresh.AssignDiscBySize(4 * kMiB));
  // After reassigning at 4 MiB, the reused object matches a fresh one, with all three files on a
  // single disc.
  EXPECT_EQ(LayoutOf(partivo), LayoutOf(fresh));
  EXPECT_EQ(partivo.GetDisc(0).TotalFileCount(), 3);
  // A record taken before the two reassignments still reports its own count.
  EXPECT_EQ(firstDisc.TotalFileCount(), 1);  // an earlier result stays readable
}
