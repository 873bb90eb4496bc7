// The disc-assignment walk over small trees that the input shapes: folders,
// files of many sizes, links to folders (back up, sideways, out of the item,
// dangling) and the assignment's options. Whatever the tree, the walk ends,
// no real file is planned twice, no disc is over its capacity and the number
// of planned files never exceeds the files made.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "assigndisc/PartivoImpl.h"
#include "logging/Logger.h"

namespace {

constexpr size_t kMaxFolders = 8;

// Reads the input byte by byte; 0 once it is used up.
class Bytes {
 public:
  Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool Empty() const { return next_ >= size_; }
  uint8_t Next() { return next_ < size_ ? data_[next_++] : 0; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t next_ = 0;
};

std::string g_root;  // a private folder for the trees, made once

void RemoveTree(const std::string& path) { std::system(("rm -rf '" + path + "'").c_str()); }

void MakeFile(const std::string& path, off_t size) {
  const int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
  if (fd < 0) return;
  if (ftruncate(fd, size) != 0) std::abort();
  close(fd);
}

struct Tree {
  std::vector<std::string> folders;  // [0] is the item, [1] lies outside it
  int files = 0;
};

Tree MakeTree(Bytes& bytes, const std::string& base) {
  Tree tree;
  tree.folders = {base + "/in", base + "/out"};
  mkdir(base.c_str(), 0700);
  mkdir(tree.folders[0].c_str(), 0755);
  mkdir(tree.folders[1].c_str(), 0755);
  const size_t extra = bytes.Next() % (kMaxFolders - 1);
  for (size_t i = 0; i < extra; ++i) {
    const std::string& parent = tree.folders[bytes.Next() % tree.folders.size()];
    tree.folders.push_back(parent + "/d" + std::to_string(i));
    mkdir(tree.folders.back().c_str(), 0755);
  }
  for (int entry = 0; !bytes.Empty() && entry < 64; ++entry) {
    const uint8_t what = bytes.Next();
    const std::string& folder = tree.folders[bytes.Next() % tree.folders.size()];
    const std::string name = folder + "/e" + std::to_string(entry);
    switch (what % 4) {
      case 0:
      case 1:
        MakeFile(name, static_cast<off_t>(bytes.Next()) * 517);
        ++tree.files;
        break;
      case 2: {  // a link to any folder: above, beside, outside the item
        const std::string& to = tree.folders[bytes.Next() % tree.folders.size()];
        if (symlink(to.c_str(), name.c_str()) != 0) std::abort();
        break;
      }
      default:
        if (symlink((base + "/nowhere").c_str(), name.c_str()) != 0) std::abort();
        break;
    }
  }
  return tree;
}

struct FileKey {
  uint64_t device;
  uint64_t inode;
  bool operator<(const FileKey& other) const {
    return device != other.device ? device < other.device : inode < other.inode;
  }
};

// Collects the files below `record` that came from the item (not from the
// every-disc folder), checking that none is there twice.
void CollectFiles(const IQLXAssignFile* record, const std::string& everyDisc,
                  std::set<FileKey>& seen, int& count) {
  for (int32_t i = 0; i < record->GetFileCount(); ++i) {
    const IQLXAssignFile* file = record->GetFile(static_cast<uint32_t>(i));
    const std::string source = file->GetSourcePath();
    if (!everyDisc.empty() && source.rfind(everyDisc, 0) == 0) continue;
    struct stat status {};
    if (stat(source.c_str(), &status) != 0) std::abort();
    if (!seen.insert(FileKey{status.st_dev, status.st_ino}).second) std::abort();
    ++count;
  }
  for (int32_t i = 0; i < record->GetDirCount(); ++i) {
    CollectFiles(record->GetDir(static_cast<uint32_t>(i)), everyDisc, seen, count);
  }
}

void Check(IPartivo& partivo, uint64_t capacity, const std::string& everyDisc, const Tree& tree) {
  std::set<FileKey> seen;
  int count = 0;
  for (int32_t i = 0; i < partivo.GetDiscCount(); ++i) {
    const IQLXAssignFile* disc = partivo.GetDisc(static_cast<uint32_t>(i));
    if (disc->GetAlignedSize() > capacity) std::abort();
    std::set<FileKey> own;
    CollectFiles(disc, everyDisc, own, count);
    for (const FileKey& key : own) {
      if (!seen.insert(key).second) std::abort();
    }
  }
  if (count > tree.files) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Records would only fill the log folder: keep FATAL ones alone.
  std::string extension, baseName, programFolder;
  QLXSdk::SplitModulePath(extension, baseName, programFolder);
  std::ofstream(programFolder + "qlxlogger.cfg") << "[config]\nlog_level=6\nprint_flag=0\n";
  // Memory-backed when the system has such a folder: each input makes a tree.
  const char* tmp = std::getenv("TMPDIR");
  const std::string folder = std::filesystem::is_directory("/dev/shm") ? "/dev/shm"
                             : tmp && *tmp                             ? tmp
                                                                       : "/tmp";
  std::string pattern = folder + "/qlx-partivo-fuzz-XXXXXX";
  if (!mkdtemp(pattern.data())) std::abort();
  g_root = pattern;
  std::atexit([] { RemoveTree(g_root); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Bytes bytes(data, size);
  const uint64_t capacity = (uint64_t{bytes.Next()} + 1) * 2048;
  const int32_t splitLevel = static_cast<int32_t>(bytes.Next() % 4) - 1;
  const int32_t sortMode = bytes.Next() % 4;
  const bool withEveryDisc = bytes.Next() % 2 == 1;
  const std::string base = g_root + "/t";
  RemoveTree(base);
  const Tree tree = MakeTree(bytes, base);

  CPartivoImpl* partivo = new CPartivoImpl();
  partivo->SetSplitLevel(splitLevel);
  partivo->SetSortMode(sortMode);
  if (withEveryDisc) partivo->AddItem(tree.folders[1].c_str(), "common", ITEM_EVERY_DISC);
  partivo->AddItem(tree.folders[0].c_str(), "in", ITEM_OBJECT_1);
  if (partivo->AssignDiscBySize(capacity)) {
    Check(*partivo, capacity, withEveryDisc ? tree.folders[1] + "/" : "", tree);
  }
  partivo->Release();
  return 0;
}
