// Placement of input trees built in memory: next fit, split level, whole
// folders, sort modes, sums that would not fit 64 bits, and the every-disc
// copies. No file is made on disk.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "assigndisc/DiscPlacement.h"
#include "assigndisc/IPartivo.h"
#include "assigndisc/RecordTree.h"

namespace {

using Layout = std::vector<std::vector<std::string>>;

constexpr uint64_t kMiB = 1024 * 1024;
// Four of these sum to 2^64, which wraps to 0 in 64 bits, while three sum to 3·2^62, still below
// UINT64_MAX; the overflow cases below depend on exactly this.
constexpr uint64_t kHuge = uint64_t{1} << 62;

// One input file; the part after the last '/' becomes its name and the rest the chain of folders
// it is filed under, and `modified` stays 0 unless a case sets it.
struct TreeFile {
  std::string path;  // "folder/sub/name"; the first folder is the inserted item
  uint64_t size;
  int64_t modified = 0;
};

// An input tree as the walk builds it: folders of the item at depth 0 and
// below, file sizes aligned to sectors, counts summed upwards.
class InputTree {
 public:
  // The root record is made from `tree_`, which works only because `tree_` is declared before
  // `root_` and so is constructed first.
  InputTree() : root_(tree_.NewRecord(ASSIGN_TYPE_ROOT)) {}

  // Files are added in the order given, which is the insertion order the "no sort" case expects
  // back.
  explicit InputTree(const std::vector<TreeFile>& files) : InputTree() {
    for (const TreeFile& file : files) AddFile(file);
  }

  CQLXAssignFileImpl* Root() { return root_; }
  RecordTree& Records() { return tree_; }

  // Folders and files are made below `start`, the root when null.
  CQLXAssignFileImpl* AddFolder(const std::string& path, CQLXAssignFileImpl* start = nullptr) {
    // A null `start` means the root, so every path without an explicit start hangs below the one
    // root record.
    CQLXAssignFileImpl* current = start ? start : root_;
    size_t nameStart = 0;
    // Walks the path name by name, reusing a folder of that name where one exists; e.g. adding
    // "p/2019/a" after "p/f1" reuses "p" and makes only "2019". An empty path makes nothing and
    // returns `start` (or the root) itself.
    while (nameStart < path.size()) {
      size_t slash = path.find('/', nameStart);
      if (slash == std::string::npos) slash = path.size();
      const std::string name = path.substr(nameStart, slash - nameStart);
      CQLXAssignFileImpl* next = current->FindFolder(name);
      current = next ? next : NewFolder(current, name);
      nameStart = slash + 1;
    }
    return current;
  }

  void AddFile(const TreeFile& file, CQLXAssignFileImpl* start = nullptr) {
    // A path without '/' puts the file straight into `start` or the root, with the whole path as
    // its name.
    const size_t slash = file.path.rfind('/');
    CQLXAssignFileImpl* folder = slash == std::string::npos
                                     ? (start ? start : root_)
                                     : AddFolder(file.path.substr(0, slash), start);
    const std::string name = file.path.substr(slash == std::string::npos ? 0 : slash + 1);
    CQLXAssignFileImpl* record = tree_.NewRecord(ASSIGN_TYPE_FILE);
    record->sourcePath = tree_.Strings().Store("/src/", file.path);
    // The target path is the folder's target path, a backslash and the name; `&record->name` lets
    // the stored string also supply the record's name.
    record->targetPath = tree_.Strings().Store(folder->targetPath, "\\", name, &record->name);
    record->parentPath = folder->targetPath;
    record->parent = folder;
    record->size = file.size;
    // Placement works on the aligned size; the near-limit case below checks that aligning a length
    // next to UINT64_MAX does not wrap.
    record->alignedSize = AlignToSector(file.size);
    record->modified = file.modified;
    folder->AppendFile(record);
    // Adds the file to the folder and to every ancestor up to the root, whose parent is null, so
    // each folder's totals cover everything below it.
    for (CQLXAssignFileImpl* above = folder; above; above = above->parent) {
      ++above->totalFileCount;
      above->size += record->size;
      above->alignedSize += record->alignedSize;
    }
  }

 private:
  // Folders get a source path equal to their target path, and their depth is one more than their
  // parent's.
  CQLXAssignFileImpl* NewFolder(CQLXAssignFileImpl* parent, const std::string& name) {
    CQLXAssignFileImpl* folder = tree_.NewRecord(ASSIGN_TYPE_DIR);
    folder->targetPath = tree_.Strings().Store(parent->targetPath, "\\", name, &folder->name);
    folder->sourcePath = folder->targetPath;
    folder->parentPath = parent->targetPath;
    folder->parent = parent;
    folder->depth = parent->depth + 1;
    parent->AppendFolder(folder);
    // The new folder is counted in its parent and all ancestors, not in itself.
    for (CQLXAssignFileImpl* above = parent; above; above = above->parent) {
      ++above->totalDirCount;
    }
    return folder;
  }

  RecordTree tree_;
  CQLXAssignFileImpl* root_;
};

// Files of a folder come before its subfolders, recursively; this depth-first order is the order
// in which every expected layout lists names.
void CollectNames(const CQLXAssignFileImpl* folder, std::vector<std::string>& names) {
  for (const CQLXAssignFileImpl* file : folder->Files()) names.push_back(file->name);
  for (const CQLXAssignFileImpl* sub : folder->Folders()) CollectNames(sub, names);
}

// One list of names per disc, in the order the placement returned the discs.
Layout LayoutOf(const std::vector<CQLXAssignFileImpl*>& discs) {
  Layout layout;
  for (const CQLXAssignFileImpl* disc : discs) {
    layout.emplace_back();
    CollectNames(disc, layout.back());
  }
  return layout;
}

// Every record carries the sums of what lies below it, held at the largest
// value where they would not fit 64 bits.
void ExpectSumsBelow(const CQLXAssignFileImpl* record) {
  uint64_t size = 0, aligned = 0;
  int32_t files = 0, dirs = 0;
  // Saturating add: with sum 3·2^62 and value 2^62 the sum would pass UINT64_MAX, so UINT64_MAX is
  // returned instead of 0.
  const auto add = [](uint64_t sum, uint64_t value) {
    return sum > UINT64_MAX - value ? UINT64_MAX : sum + value;
  };
  for (const CQLXAssignFileImpl* file : record->Files()) {
    size = add(size, file->size);
    aligned = add(aligned, file->alignedSize);
    ++files;
  }
  for (const CQLXAssignFileImpl* dir : record->Folders()) {
    ExpectSumsBelow(dir);
    size = add(size, dir->size);
    aligned = add(aligned, dir->alignedSize);
    // A subfolder contributes its own totals, and for folders it also counts itself once, hence
    // the +1.
    files += dir->totalFileCount;
    dirs += dir->totalDirCount + 1;
  }
  SCOPED_TRACE(record->targetPath);
  EXPECT_EQ(record->size, size);
  EXPECT_EQ(record->alignedSize, aligned);
  EXPECT_EQ(record->totalFileCount, files);
  EXPECT_EQ(record->totalDirCount, dirs);
}

struct PlacementCase {
  const char* what;
  std::vector<TreeFile> files;
  PlacementOptions options;
  Layout expected;
};

}  // namespace

TEST(PartivoPlacement, LayoutsOfInputTrees) {
  // Options read {capacity, sort mode, split level}. First case: alpha (60 MiB) opens disc 0; beta
  // (50 MiB) would make 110 MiB, so disc 1 opens; gamma (30 MiB) fits disc 1 at 80 MiB and is
  // never offered disc 0's free 40 MiB. Sort mode 7 is used as a value outside the named modes.
  const PlacementCase cases[] = {
      {"only the newest disc is offered a file",
       {{"d/alpha", 60 * kMiB}, {"d/beta", 50 * kMiB}, {"d/gamma", 30 * kMiB}},
       {100 * kMiB, SORT_BY_NAME, 1},
       {{"alpha"}, {"beta", "gamma"}}},
      {"reaching the capacity exactly starts a new disc",
       {{"d/a", 60 * kMiB}, {"d/b", 40 * kMiB}},
       {100 * kMiB, SORT_BY_NAME, 1},
       {{"a"}, {"b"}}},
      {"a file of the whole capacity fills the first disc",
       {{"d/big", 100 * kMiB}, {"d/small", kMiB}},
       {100 * kMiB, SORT_BY_NAME, 1},
       {{"big"}, {"small"}}},
      {"capacity 0 gives each empty file a disc",
       {{"d/e1", 0}, {"d/e2", 0}, {"d/e3", 0}},
       {0, SORT_BY_NAME, 1},
       {{"e1"}, {"e2"}, {"e3"}}},
      {"split level 1: the item's files first, then a disc per subfolder",
       {{"p/f1", 1}, {"p/f2", 1}, {"p/2019/a", 1}, {"p/2019/b", 1}, {"p/2020/c", 1}},
       {kMiB, SORT_BY_NAME, 1},
       {{"f1", "f2"}, {"a", "b"}, {"c"}}},
      {"split level 1 without files of the item's own",
       {{"p/2019/a", 1}, {"p/2020/c", 1}},
       {kMiB, SORT_BY_NAME, 1},
       {{"a"}, {"c"}}},
      {"split level 2",
       {{"p/2019/x/a", 1}, {"p/2019/y/b", 1}, {"p/2020/c", 1}},
       {kMiB, SORT_BY_NAME, 2},
       {{"a"}, {"b", "c"}}},
      {"whole folders where they fit, taken apart where not",
       {{"r/A/a1", kMiB},
        {"r/A/a2", 2 * kMiB},
        {"r/B/b1", 4 * kMiB},
        {"r/B/b2", 4 * kMiB},
        {"r/C/c1", kMiB}},
       {10 * kMiB, SORT_BY_NAME, 0},
       {{"a1", "a2", "b1"}, {"b2", "c1"}}},
      {"by size, smallest first",
       {{"d/x", 3000}, {"d/y", 1000}, {"d/z", 5000}},
       {kMiB, SORT_BY_SIZE, 1},
       {{"y", "x", "z"}}},
      {"by time, oldest first",
       {{"d/x", 1, 30}, {"d/y", 1, 10}, {"d/z", 1, 20}},
       {kMiB, SORT_BY_TIME, 1},
       {{"y", "z", "x"}}},
      {"no sort keeps insertion order",
       {{"d/b", 1}, {"d/c", 1}, {"d/a", 1}},
       {kMiB, 7, 1},
       {{"b", "c", "a"}}},
      {"sums beyond 64 bits split a folder instead of wrapping to a small size",
       {{"d/f1", kHuge}, {"d/f2", kHuge}, {"d/f3", kHuge}, {"d/f4", kHuge}},
       {UINT64_MAX, SORT_BY_NAME, 0},
       {{"f1", "f2", "f3"}, {"f4"}}},
      {"a file whose addition would overflow the disc's total does not fit it",
       {{"d/f1", kHuge}, {"d/f2", kHuge}, {"d/f3", kHuge}, {"d/f4", kHuge}},
       {UINT64_MAX, SORT_BY_NAME, 1},
       {{"f1", "f2", "f3"}, {"f4"}}},
      {"a length next to the 64-bit limit is aligned without wrapping",
       {{"d/a", UINT64_MAX - 100}, {"d/b", 5000}},
       {UINT64_MAX, SORT_BY_NAME, 1},
       {{"a"}, {"b"}}},
  };
  // Each case builds a fresh tree and placement, since Place and Finish run once per placement.
  for (const PlacementCase& c : cases) {
    SCOPED_TRACE(c.what);
    InputTree input(c.files);
    CDiscPlacement placement(input.Records(), c.options);
    placement.Place(input.Root());
    const std::vector<CQLXAssignFileImpl*> discs = placement.Finish();
    EXPECT_EQ(LayoutOf(discs), c.expected);
    // Every disc must carry its position as its index, stay within the capacity and hold correct
    // sums; with capacity UINT64_MAX the limit check passes only if nothing wrapped.
    for (size_t index = 0; index < discs.size(); ++index) {
      EXPECT_EQ(discs[index]->discIndex, static_cast<int32_t>(index));
      EXPECT_LE(discs[index]->alignedSize, c.options.capacity);
      ExpectSumsBelow(discs[index]);
    }
  }
}

// Folders made only to hold a path, and empty folders, reach no disc in split
// mode; a whole folder placed in one piece is the input's own record.
TEST(PartivoPlacement, WhatReachesADisc) {
  // Besides the files, "p/2019" stays empty and "p/2020" holds only an empty folder, so neither
  // has a file to place.
  InputTree input({{"p/f1", 1}, {"p/2021/c", 1}});
  input.AddFolder("p/2019");
  input.AddFolder("p/2020/empty");
  {
    // A second, identical tree serves the split-level run, so the whole-folder run below starts
    // from a tree no earlier placement has touched.
    InputTree copy({{"p/f1", 1}, {"p/2021/c", 1}});
    copy.AddFolder("p/2019");
    copy.AddFolder("p/2020/empty");
    CDiscPlacement split(copy.Records(), {kMiB, SORT_BY_NAME, 1});
    split.Place(copy.Root());
    EXPECT_EQ(LayoutOf(split.Finish()), (Layout{{"f1"}, {"c"}}));
  }
  // The folder already exists, so AddFolder only returns it; the pointer lets the test check where
  // its file was put.
  CQLXAssignFileImpl* folder = input.AddFolder("p/2021");
  CDiscPlacement whole(input.Records(), {kMiB, SORT_BY_NAME, 0});
  whole.Place(input.Root());
  const std::vector<CQLXAssignFileImpl*> discs = whole.Finish();
  ASSERT_EQ(discs.size(), 1u);
  // Compares pointers: in whole-folder mode the disc holds the input's own "p" record rather than
  // a copy.
  EXPECT_EQ(discs[0]->Folders().at(0), input.Root()->Folders().at(0));
  EXPECT_EQ(folder->Files().at(0)->discIndex, 0);
}

// Each disc gets records of its own for an every-disc folder; their target
// paths follow the folder they land in on that disc.
TEST(PartivoPlacement, EveryDiscCopies) {
  // As the walk leaves an every-disc item with target "tools/common": the
  // item's folder inside the folder its target names, apart from any disc.
  InputTree common;
  // A disc-type record standing apart from any disc the placement makes, with "tools" made below
  // it to hold the walked every-disc folder.
  CQLXAssignFileImpl* holder = common.Records().NewRecord(ASSIGN_TYPE_DISC);
  CQLXAssignFileImpl* contents = common.Records().FindOrCreatePath(holder, "tools");
  // With `contents` as the start, "common/x" and "common/sub/y" land in tools/common below the
  // holder.
  common.AddFile({"common/x", 1000}, contents);
  common.AddFile({"common/sub/y", 3000}, contents);
  // The walked "common" folder; each disc must get records of its own, never this one.
  const CQLXAssignFileImpl* walked = contents->Folders().at(0);

  const struct {
    const char* what;
    std::vector<TreeFile> data;
    int32_t splitLevel;
    const char* folderPart;
    std::vector<std::string> targets;  // of the copy's files on every disc
  } cases[] = {
      {"under a folder made on the disc",
       {{"data/a", 5 * kMiB}, {"data/b", 5 * kMiB}},
       1,
       "tools",
       {"\\tools\\common\\x", "\\tools\\common\\sub\\y"}},
      {"inside a whole folder whose target path differs from its name",
       {{"tools/a", kMiB}},
       0,
       "tools",
       {"\\elsewhere\\common\\x", "\\elsewhere\\common\\sub\\y"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    InputTree input(c.data);
    // The "tools" folder and its files' parent paths are moved to "\elsewhere", so the copies'
    // targets must follow the disc folder's target path and not its name.
    if (c.splitLevel == 0) {  // the item's folder went to "\elsewhere"
      CQLXAssignFileImpl* tools = input.Root()->Folders().at(0);
      tools->targetPath = "\\elsewhere";
      for (CQLXAssignFileImpl* file : tools->MutableFiles()) {
        file->parentPath = tools->targetPath;
      }
    }
    // With 8 MiB discs the first case's two 5 MiB files need two discs and the second case's
    // single file needs one, so the copy is checked on one and on several discs.
    CDiscPlacement placement(input.Records(), {8 * kMiB, SORT_BY_NAME, c.splitLevel});
    placement.Place(input.Root());
    // The copies are made after Place and before Finish, while the discs are still open.
    placement.CopyToEveryDisc(c.folderPart, contents);
    const std::vector<CQLXAssignFileImpl*> discs = placement.Finish();
    ASSERT_FALSE(discs.empty());
    const CQLXAssignFileImpl* firstCopy = nullptr;
    for (const CQLXAssignFileImpl* disc : discs) {
      // The copy is found by name through "tools", the folder part given to CopyToEveryDisc.
      const CQLXAssignFileImpl* copy = disc->FindFolder("tools")->FindFolder("common");
      ASSERT_NE(copy, nullptr);
      EXPECT_NE(copy, walked);
      // Each disc's copy must differ from the previous disc's copy as well as from the walked
      // folder.
      EXPECT_NE(copy, firstCopy);
      firstCopy = copy;
      EXPECT_EQ(copy->discIndex, disc->discIndex);
      std::vector<std::string> targets;
      for (const CQLXAssignFileImpl* file : copy->Files()) targets.push_back(file->targetPath);
      for (const CQLXAssignFileImpl* sub : copy->Folders()) {
        for (const CQLXAssignFileImpl* file : sub->Files()) targets.push_back(file->targetPath);
        // Parent paths are C strings, so they are compared by content and not by pointer.
        EXPECT_STREQ(sub->parentPath, copy->targetPath);
      }
      EXPECT_EQ(targets, c.targets);
      ExpectSumsBelow(disc);
    }
  }
}
