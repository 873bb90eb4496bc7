// Properties that every assignment keeps, over random trees and options
// (fixed seeds, so a failure repeats).
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

#include "PartivoTestSupport.h"

using namespace partivo_test;

namespace {

// Reference of the name order: ASCII case ignored, bytes as signed chars, a
// prefix first.
bool NameLess(const std::string& left, const std::string& right) {
  // Only A to Z are lowered, and every other byte is kept as it is.
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  for (size_t i = 0; i < left.size() && i < right.size(); ++i) {
    // Compared as signed char, bytes of 0x80 and above are negative, so they sort before every
    // ASCII character. For example, 0xC3 becomes -61, which is less than 'a' (97).
    const signed char l = static_cast<signed char>(lower(left[i]));
    const signed char r = static_cast<signed char>(lower(right[i]));
    if (l != r) return l < r;
  }
  // When the names agree up to the shorter length, the shorter one comes first, so "ab" sorts
  // before "abc". Equal names give false.
  return left.size() < right.size();
}

// Keys the set of used file paths, so two names that differ only in ASCII case count as one.
std::string AsciiLower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return text;
}

// Whether `after` may follow `before` in `sortMode`.
bool InOrder(const Record& before, const Record& after, int32_t sortMode) {
  switch (sortMode) {
    case SORT_BY_SIZE:
      // The comparison is not strict, so records with equal keys may come in either order.
      return before.AlignedSize() <= after.AlignedSize();
    case SORT_BY_NAME:
      return !NameLess(after.Name(), before.Name());
    case SORT_BY_TIME:
      return before.ModifyTime() <= after.ModifyTime();
    default:
      // Any other mode, such as the 5 used below, sets no order, so every pair passes.
      return true;
  }
}

struct RandomCase {
  std::vector<std::string> files;  // source paths of every input file
  std::string everyDiscFolder;     // empty when the case has none
  uint64_t capacity = 0;
  // This is the aligned space the every-disc folder takes on each disc.
  uint64_t reserved = 0;
  // This is the sum of the input file sizes, each rounded up to 2048 bytes.
  uint64_t alignedTotal = 0;
};

std::string RandomName(std::mt19937& random) {
  static const std::vector<std::string> pieces = {"a", "B", "c",        "D", "e",
                                                  "_", "1", "\xc3\xa9", "Z", "z"};
  std::string name;
  const int length = 1 + static_cast<int>(random() % 5);
  for (int i = 0; i < length; ++i) name += pieces[random() % pieces.size()];
  return name;
}

// One roll in six gives 0 and one gives exactly `largest`. One gives a multiple of 2048 from 2048
// to 16384, and the other three give up to half of `largest`.
uint64_t RandomSize(std::mt19937& random, uint64_t largest) {
  switch (random() % 6) {
    case 0:
      return 0;
    case 1:
      return largest;  // exactly what is left on an empty disc
    case 2:
      return (1 + random() % 8) * 2048;
    default:
      return random() % (largest / 2 + 1);
  }
}

// Builds a tree under `dir` and adds the items that use it.
RandomCase MakeCase(std::mt19937& random, const TempDir& dir, Partivo& partivo) {
  RandomCase made;
  const uint64_t capacities[] = {64 * 1024, 200 * 1024, 1024 * 1024};
  made.capacity = capacities[random() % 3];
  if (random() % 2) {
    made.everyDiscFolder = dir / "common";
    MakeFile(made.everyDiscFolder + "/tool.exe", 3000);
    MakeFile(made.everyDiscFolder + "/doc/readme", 100);
    // The folder's files align to 4096 (3000 bytes) and 2048 (100 bytes), which makes 6144.
    made.reserved = 4096 + 2048;
    partivo.AddItem(made.everyDiscFolder, "tools/common", ITEM_EVERY_DISC);
  }
  // For example, a 64 KiB disc with that folder leaves 65536 - 6144 = 59392 bytes.
  const uint64_t largest = made.capacity - made.reserved;

  std::vector<std::string> folders = {dir / "in"};
  std::set<std::string> used;  // ASCII letter case ignored, as some file systems do
  const int folderCount = static_cast<int>(random() % 12);
  for (int i = 0; i < folderCount; ++i) {
    const std::string& parent = folders[random() % folders.size()];
    // A parent more than four separators deeper than `dir` gets no more subfolders, which caps the
    // depth.
    if (std::count(parent.begin(), parent.end(), '/') -
            std::count(dir.Path().begin(), dir.Path().end(), '/') >
        4)
      continue;
    // The "#" and index suffix makes every folder name unique, even when RandomName repeats.
    const std::string folder = parent + "/" + RandomName(random) + "#" + std::to_string(i);
    MakeDir(folder);
    folders.push_back(folder);
  }
  MakeDir(folders[0]);
  const int fileCount = 20 + static_cast<int>(random() % 100);
  for (int i = 0; i < fileCount; ++i) {
    std::string path = folders[random() % folders.size()] + "/" + RandomName(random);
    // On a clash that ignores case, "~" and the index are appended. RandomName never yields "~",
    // so the new path is unique, and the next line records it.
    if (!used.insert(AsciiLower(path)).second) path += "~" + std::to_string(i);
    used.insert(AsciiLower(path));
    const uint64_t size = RandomSize(random, largest);
    // Modify times fall within 1000 seconds of one base, so SORT_BY_TIME meets both ties and
    // distinct values.
    MakeFile(path, size, 1000000000 + static_cast<int64_t>(random() % 1000));
    made.files.push_back(path);
    made.alignedTotal += (size + 2047) / 2048 * 2048;
  }
  const char* folderTargets[] = {"in", "x/y", "\\", ""};
  partivo.AddItem(folders[0], folderTargets[random() % 4], ITEM_OBJECT_1);
  for (int i = 0; i < 3; ++i) {
    // Three single files outside "in" are added as items of their own.
    const std::string path = dir / "single" + std::to_string(i);
    const uint64_t size = RandomSize(random, largest);
    MakeFile(path, size, 1000000000 + static_cast<int64_t>(random() % 1000));
    partivo.AddItem(path, "files/single" + std::to_string(i), ITEM_OBJECT_2);
    made.files.push_back(path);
    made.alignedTotal += (size + 2047) / 2048 * 2048;
  }
  return made;
}

std::string FolderOf(const std::string& path) { return path.substr(0, path.rfind('/')); }

// Collects the files below `folder`, checking disc indexes and that files
// of one input folder keep the sort order on the disc.
void CollectFiles(const Record& folder, int32_t discIndex, int32_t sortMode,
                  std::vector<Record>& files) {
  // The map is local to each call, so order is checked only among files that share both a source
  // folder and a target folder.
  EXPECT_EQ(folder.DiscIndex(), discIndex) << folder.TargetPath();
  std::map<std::string, Record> lastOfSource;
  for (const Record& file : folder.Files()) {
    EXPECT_EQ(file.DiscIndex(), discIndex) << file.TargetPath();
    const std::string source = GenericPath(file.SourcePath());
    const auto last = lastOfSource.find(FolderOf(source));
    if (last != lastOfSource.end()) {
      EXPECT_TRUE(InOrder(last->second, file, sortMode)) << file.TargetPath();
    }
    lastOfSource[FolderOf(source)] = file;
    files.push_back(file);
  }
  for (const Record& dir : folder.Dirs()) CollectFiles(dir, discIndex, sortMode, files);
}

}  // namespace

TEST(PartivoInvariants, RandomTreesAndOptions) {
  const int32_t sortModes[] = {SORT_BY_SIZE, SORT_BY_NAME, SORT_BY_TIME, 5};
  const int32_t splitLevels[] = {-1, 0, 1, 2, 3};
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    TempDir dir;
    Partivo partivo;
    const RandomCase made = MakeCase(random, dir, partivo);
    const int32_t sortMode = sortModes[random() % 4];
    const int32_t splitLevel = splitLevels[random() % 5];
    partivo.SetSortMode(sortMode);
    partivo.SetSplitLevel(splitLevel);
    ASSERT_TRUE(partivo.AssignDiscBySize(made.capacity));

    // Files of the every-disc folder are skipped when counting. Every other source must land on
    // exactly one disc.
    std::map<std::string, int> placed;  // source path -> discs it is on
    const int32_t discCount = partivo.GetDiscCount();
    for (int32_t index = 0; index < discCount; ++index) {
      const Record disc = partivo.GetDisc(static_cast<uint32_t>(index));
      EXPECT_EQ(disc.DiscIndex(), index);
      EXPECT_LE(disc.AlignedSize(), made.capacity);
      ExpectSumsBelow(disc);
      std::vector<Record> files;
      CollectFiles(disc, index, sortMode, files);
      int own = 0;
      for (const Record& file : files) {
        if (!made.everyDiscFolder.empty() &&
            GenericPath(file.SourcePath()).rfind(made.everyDiscFolder + "/", 0) == 0) {
          continue;
        }
        ++placed[GenericPath(file.SourcePath())];
        ++own;
      }
      // A disc that held only the every-disc copy would mean a wasted disc.
      EXPECT_GT(own, 0) << "empty disc " << index;
      if (!made.everyDiscFolder.empty()) {
        // Each disc carries exactly the every-disc folder's two files, tool.exe and readme.
        EXPECT_EQ(static_cast<int>(files.size()) - own, 2);
      }
    }
    EXPECT_EQ(placed.size(), made.files.size());
    for (const std::string& file : made.files) EXPECT_EQ(placed[file], 1) << file;
    const uint64_t left = made.capacity - made.reserved;
    // This is ceil(alignedTotal / left). For example, 130000 bytes with 59392 bytes left needs at
    // least 3 discs.
    const uint64_t lowerBound = (made.alignedTotal + left - 1) / left;
    EXPECT_GE(static_cast<uint64_t>(discCount), lowerBound);
  }
}
