/*
 * Implements the assignment record (a file, folder, disc or root entry) and RecordPool, which
 * constructs records in place inside blocks taken from a BlockStore. A record's child lists and
 * folder-name map are created only when a child is first appended, so the read accessors fall back
 * to one shared empty list. AppendFolder keeps the folder list and the name map in step for
 * FindFolder. AddTotals is applied once per ancestor to carry sizes and counts upward. Records are
 * destroyed only by the pool's destructor.
 */
#include "assigndisc/AssignFile.h"

#include <Poco/Timestamp.h>

#include <new>

namespace {
// Returned by reference for any record without children, so reading a childless record never
// allocates.
const std::vector<CQLXAssignFileImpl*> kNoRecords;
}  // namespace

// Poco::Timestamp reads the current time; epochTime drops the fraction of a second.
int64_t UtcNowSeconds() { return Poco::Timestamp().epochTime(); }

// Both times start at the moment passed in; callers overwrite modified from the file's status.
CQLXAssignFileImpl::CQLXAssignFileImpl(int32_t recordKind, int64_t nowUtcSeconds)
    : kind(recordKind), modified(nowUtcSeconds), created(nowUtcSeconds) {}

int32_t CQLXAssignFileImpl::GetFileCount() const {
  // A file answers -1, which keeps it apart from a folder that simply holds no files (0).
  return IsFile() ? -1 : static_cast<int32_t>(Files().size());
}

int32_t CQLXAssignFileImpl::GetDirCount() const {
  return IsFile() ? -1 : static_cast<int32_t>(Folders().size());
}

IQLXAssignFile* CQLXAssignFileImpl::GetFile(uint32_t index) const {
  // An index past the end gives null instead of failing; a record that never got children always
  // gives null.
  return index < Files().size() ? Files()[index] : nullptr;
}

IQLXAssignFile* CQLXAssignFileImpl::GetDir(uint32_t index) const {
  return index < Folders().size() ? Folders()[index] : nullptr;
}

const std::vector<CQLXAssignFileImpl*>& CQLXAssignFileImpl::Files() const {
  return children_ ? children_->files : kNoRecords;
}

const std::vector<CQLXAssignFileImpl*>& CQLXAssignFileImpl::Folders() const {
  return children_ ? children_->folders : kNoRecords;
}

std::vector<CQLXAssignFileImpl*>& CQLXAssignFileImpl::MutableFiles() {
  return MutableChildren().files;
}

std::vector<CQLXAssignFileImpl*>& CQLXAssignFileImpl::MutableFolders() {
  return MutableChildren().folders;
}

CQLXAssignFileImpl::Children& CQLXAssignFileImpl::MutableChildren() {
  // Created on first mutable access, so even calling MutableFiles on a file record allocates the
  // lists.
  if (!children_) children_ = std::make_unique<Children>();
  return *children_;
}

void CQLXAssignFileImpl::AppendFile(CQLXAssignFileImpl* file) {
  MutableChildren().files.push_back(file);
}

void CQLXAssignFileImpl::AppendFolder(CQLXAssignFileImpl* folder) {
  Children& children = MutableChildren();
  children.folders.push_back(folder);
  // The key views the folder's own name string, which must outlive the map. A second folder with
  // the same name replaces the first in the map, but both stay in the list.
  children.foldersByName[folder->name] = folder;
}

CQLXAssignFileImpl* CQLXAssignFileImpl::FindFolder(std::string_view folderName) const {
  if (!children_) return nullptr;
  auto found = children_->foldersByName.find(folderName);
  return found == children_->foldersByName.end() ? nullptr : found->second;
}

void CQLXAssignFileImpl::AddTotals(const CQLXAssignFileImpl& below, int32_t ownFolders) {
  // AddSizes saturates at UINT64_MAX instead of wrapping.
  size = AddSizes(size, below.size);
  alignedSize = AddSizes(alignedSize, below.alignedSize);
  // A file counts as one, while a folder brings its running total. For example, a folder holding 3
  // files and 2 subfolders, with ownFolders 1, adds 3 files and 3 folders.
  totalFileCount += below.IsFile() ? 1 : below.totalFileCount;
  totalDirCount += below.IsFile() ? 0 : below.totalDirCount + ownFolders;
}

RecordPool::~RecordPool() {
  // Only the first `used` slots of a run were ever constructed, so only those are destroyed; the
  // raw memory goes back with blocks_.
  for (const Run& run : runs_) {
    for (size_t i = 0; i < run.used; ++i) run.records[i].~CQLXAssignFileImpl();
  }
}

CQLXAssignFileImpl* RecordPool::Make(int32_t kind, int64_t nowUtcSeconds) {
  // A block is taken when there is none yet or when the newest run is full.
  if (runs_.empty() || runs_.back().used == capacityOfLastRun_) {
    // Reserving first means the push_back below cannot throw once the block has been taken.
    runs_.reserve(runs_.size() + 1);
    size_t bytes = 0;
    char* block = blocks_.Take(sizeof(CQLXAssignFileImpl), bytes);
    runs_.push_back(Run{reinterpret_cast<CQLXAssignFileImpl*>(block), 0});
    // For example, a 4096-byte block with 128-byte records gives a run of 32 slots.
    capacityOfLastRun_ = bytes / sizeof(CQLXAssignFileImpl);
  }
  Run& run = runs_.back();
  // Records are built directly in the block and never move, because runs_ only holds pointers to
  // the blocks.
  CQLXAssignFileImpl* record = new (&run.records[run.used]) CQLXAssignFileImpl(kind, nowUtcSeconds);
  // The count rises only after construction succeeds, so a throwing constructor leaves no slot for
  // the destructor to destroy.
  ++run.used;
  return record;
}
