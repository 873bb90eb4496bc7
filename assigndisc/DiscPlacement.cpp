#include "assigndisc/DiscPlacement.h"

#include <Poco/String.h>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <utility>

#include "assigndisc/IPartivo.h"

namespace {

using Records = std::vector<CQLXAssignFileImpl*>;

// Name order: ASCII case ignored, bytes compared as signed chars.
void SortByName(Records& records) {
  std::vector<std::pair<std::string_view, CQLXAssignFileImpl*>> keyed;
  keyed.reserve(records.size());
  for (CQLXAssignFileImpl* record : records) keyed.emplace_back(record->name, record);
  std::sort(keyed.begin(), keyed.end(), [](const auto& left, const auto& right) {
    return Poco::icompare(left.first, right.first) < 0;
  });
  for (size_t i = 0; i < keyed.size(); ++i) records[i] = keyed[i].second;
}

void SortRecords(Records& records, int32_t sortMode) {
  switch (sortMode) {
    case SORT_BY_SIZE:
      std::sort(records.begin(), records.end(), [](const auto* left, const auto* right) {
        return left->alignedSize < right->alignedSize;
      });
      break;
    case SORT_BY_NAME:
      SortByName(records);
      break;
    case SORT_BY_TIME:
      std::sort(records.begin(), records.end(), [](const auto* left, const auto* right) {
        return left->modified < right->modified;
      });
      break;
    default:
      break;  // insertion order
  }
}

bool DiscHoldsFile(const CQLXAssignFileImpl* disc) { return disc->totalFileCount > 0; }

// Strictly below the capacity, without overflowing the sum.
bool StaysBelow(uint64_t used, uint64_t added, uint64_t capacity) {
  return used < capacity && added < capacity - used;
}

}  // namespace

CDiscPlacement::CDiscPlacement(RecordTree& tree, const PlacementOptions& options)
    : tree_(tree), options_(options) {}

void CDiscPlacement::Place(CQLXAssignFileImpl* root) {
  SumSizes(root);
  SortTree(root);
  Distribute(root);
}

std::vector<CQLXAssignFileImpl*> CDiscPlacement::Finish() {
  for (CQLXAssignFileImpl* disc : discs_) MarkDiscIndex(disc, disc->discIndex);
  return discs_;
}

void CDiscPlacement::SumSizes(CQLXAssignFileImpl* record) {
  record->size = 0;
  record->alignedSize = 0;
  for (const CQLXAssignFileImpl* file : record->Files()) {
    record->size = AddSizes(record->size, file->size);
    record->alignedSize = AddSizes(record->alignedSize, file->alignedSize);
  }
  for (CQLXAssignFileImpl* folder : record->Folders()) {
    SumSizes(folder);
    record->size = AddSizes(record->size, folder->size);
    record->alignedSize = AddSizes(record->alignedSize, folder->alignedSize);
  }
}

void CDiscPlacement::SortTree(CQLXAssignFileImpl* record) {
  if (record->Files().size() > 1) SortRecords(record->MutableFiles(), options_.sortMode);
  if (record->Folders().size() > 1) SortRecords(record->MutableFolders(), options_.sortMode);
  for (CQLXAssignFileImpl* folder : record->Folders()) SortTree(folder);
}

CQLXAssignFileImpl* CDiscPlacement::NewDisc() {
  CQLXAssignFileImpl* disc = tree_.NewRecord(ASSIGN_TYPE_DISC);
  disc->discIndex = static_cast<int32_t>(discs_.size());
  discs_.push_back(disc);
  return disc;
}

void CDiscPlacement::Distribute(CQLXAssignFileImpl* folder) {
  // Copies: placing records may attach them to lists of this very tree.
  const Records files = folder->Files();
  const Records subfolders = folder->Folders();
  if (discs_.empty()) NewDisc();
  for (CQLXAssignFileImpl* file : files) PlaceFile(file);
  for (CQLXAssignFileImpl* subfolder : subfolders) {
    if (options_.splitLevel <= 0) {
      CQLXAssignFileImpl* newest = discs_.back();
      if (StaysBelow(newest->alignedSize, subfolder->alignedSize, options_.capacity)) {
        CQLXAssignFileImpl* destination = DestinationOnDisc(newest, subfolder->parentPath);
        destination->discIndex = newest->discIndex;
        AttachFolder(destination, subfolder);
      } else {
        Distribute(subfolder);
      }
      continue;
    }
    // A folder at the split level begins a disc of its own, opened only once
    // something is placed on it, so that no disc stays empty.
    if (subfolder->depth == options_.splitLevel && DiscHoldsFile(discs_.back()))
      newDiscPending_ = true;
    Distribute(subfolder);
  }
}

// Next fit: only the newest disc is offered the file. A disc without files
// takes any file, as every file already fits the capacity.
void CDiscPlacement::PlaceFile(CQLXAssignFileImpl* file) {
  CQLXAssignFileImpl* disc = discs_.back();
  if (DiscHoldsFile(disc) &&
      (newDiscPending_ || !StaysBelow(disc->alignedSize, file->alignedSize, options_.capacity))) {
    disc = NewDisc();
  }
  newDiscPending_ = false;
  AttachFile(DestinationOnDisc(disc, file->parentPath), file);
  file->discIndex = disc->discIndex;
}

// Files of one folder come one after another, so the last answer is
// remembered; placing a whole folder may change what a path finds.
CQLXAssignFileImpl* CDiscPlacement::DestinationOnDisc(CQLXAssignFileImpl* disc,
                                                      const char* parentPath) {
  if (disc == lastDisc_ &&
      (parentPath == lastParentPath_ || std::strcmp(parentPath, lastParentPath_) == 0)) {
    return lastDestination_;
  }
  lastDestination_ = tree_.FindOrCreatePath(disc, parentPath);
  lastDisc_ = disc;
  lastParentPath_ = parentPath;
  return lastDestination_;
}

void CDiscPlacement::AttachFile(CQLXAssignFileImpl* destination, CQLXAssignFileImpl* file) {
  file->parent = destination;
  for (CQLXAssignFileImpl* above = destination; above; above = above->parent) {
    above->AddTotals(*file, 0);
  }
  destination->AppendFile(file);
}

void CDiscPlacement::AttachFolder(CQLXAssignFileImpl* destination, CQLXAssignFileImpl* folder) {
  folder->parent = destination;
  folder->discIndex = destination->discIndex;
  for (CQLXAssignFileImpl* above = destination; above; above = above->parent) {
    above->AddTotals(*folder, 1);
  }
  destination->AppendFolder(folder);
  lastDisc_ = nullptr;
}

// The contents were walked once, when their space was reserved; each disc
// gets its own records for them, with the target paths of its destination.
void CDiscPlacement::CopyToEveryDisc(const std::string& folderPart,
                                     const CQLXAssignFileImpl* contents) {
  for (CQLXAssignFileImpl* disc : discs_) {
    CQLXAssignFileImpl* destination = tree_.FindOrCreatePath(disc, folderPart);
    for (const CQLXAssignFileImpl* file : contents->Files()) {
      destination->AppendFile(CopyRecord(file, contents, destination));
    }
    for (const CQLXAssignFileImpl* folder : contents->Folders()) {
      destination->AppendFolder(CopyRecord(folder, contents, destination));
    }
    for (CQLXAssignFileImpl* above = destination; above; above = above->parent) {
      above->AddTotals(*contents, 0);
    }
  }
  lastDisc_ = nullptr;
}

// A copy of `original` and everything below it, in `parent`. Strings are
// shared with the original where the target path stays the same.
CQLXAssignFileImpl* CDiscPlacement::CopyRecord(const CQLXAssignFileImpl* original,
                                               const CQLXAssignFileImpl* originalParent,
                                               CQLXAssignFileImpl* parent) {
  CQLXAssignFileImpl* copy = tree_.NewRecord(original->kind);
  copy->size = original->size;
  copy->alignedSize = original->alignedSize;
  copy->sourcePath = original->sourcePath;
  copy->name = original->name;
  copy->modified = original->modified;
  copy->totalFileCount = original->totalFileCount;
  copy->totalDirCount = original->totalDirCount;
  copy->depth = original->IsFile() ? original->depth : parent->depth + 1;
  copy->parent = parent;
  copy->parentPath = parent->targetPath;
  if (std::strcmp(parent->targetPath, originalParent->targetPath) == 0) {
    copy->targetPath = original->targetPath;
  } else {  // the same name part below another folder
    copy->targetPath = tree_.Strings().Store(
        parent->targetPath, original->targetPath + std::strlen(originalParent->targetPath));
  }
  for (const CQLXAssignFileImpl* file : original->Files()) {
    copy->AppendFile(CopyRecord(file, original, copy));
  }
  for (const CQLXAssignFileImpl* folder : original->Folders()) {
    copy->AppendFolder(CopyRecord(folder, original, copy));
  }
  return copy;
}

void CDiscPlacement::MarkDiscIndex(CQLXAssignFileImpl* record, int32_t discIndex) {
  record->discIndex = discIndex;
  for (CQLXAssignFileImpl* file : record->Files()) file->discIndex = discIndex;
  for (CQLXAssignFileImpl* folder : record->Folders()) MarkDiscIndex(folder, discIndex);
}
