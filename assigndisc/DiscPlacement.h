#pragma once
// Placement of an input tree on discs of one capacity: folder sizes, the
// order of every folder, next fit over the newest disc only, and the copies
// that go onto every disc. Works on records in memory only; the file system
// is not asked again.
#include <cstdint>
#include <string>
#include <vector>

#include "assigndisc/AssignFile.h"
#include "assigndisc/RecordTree.h"

struct PlacementOptions {
  uint64_t capacity = 0;   // usable bytes per disc, every-disc space already taken off
  int32_t sortMode = 1;    // SortMode; other values keep insertion order
  int32_t splitLevel = 1;  // <= 0: whole folders where they fit
};

class CDiscPlacement {
 public:
  // Records made during placement (discs, folders on discs, copies) come
  // from `tree`.
  CDiscPlacement(RecordTree& tree, const PlacementOptions& options);

  // Sums and sorts the tree below `root`, then places its files on discs.
  // Files and whole folders are moved, not copied: they keep their place in
  // the input tree's lists.
  void Place(CQLXAssignFileImpl* root);

  // Gives every disc records of its own for what `contents` holds, under the
  // folders `folderPart` names there; the disc totals include them.
  void CopyToEveryDisc(const std::string& folderPart, const CQLXAssignFileImpl* contents);

  // Writes each disc's index into the records below it and hands out the
  // discs in order.
  std::vector<CQLXAssignFileImpl*> Finish();

 private:
  using Records = std::vector<CQLXAssignFileImpl*>;

  static void SumSizes(CQLXAssignFileImpl* record);
  void SortTree(CQLXAssignFileImpl* record);
  CQLXAssignFileImpl* NewDisc();
  void Distribute(CQLXAssignFileImpl* folder);
  void PlaceFile(CQLXAssignFileImpl* file);
  CQLXAssignFileImpl* DestinationOnDisc(CQLXAssignFileImpl* disc, const char* parentPath);
  static void AttachFile(CQLXAssignFileImpl* destination, CQLXAssignFileImpl* file);
  void AttachFolder(CQLXAssignFileImpl* destination, CQLXAssignFileImpl* folder);
  CQLXAssignFileImpl* CopyRecord(const CQLXAssignFileImpl* original,
                                 const CQLXAssignFileImpl* originalParent,
                                 CQLXAssignFileImpl* parent);
  static void MarkDiscIndex(CQLXAssignFileImpl* record, int32_t discIndex);

  RecordTree& tree_;
  const PlacementOptions options_;
  Records discs_;
  bool newDiscPending_ = false;  // split mode: next file opens a disc
  // The last destination asked for, as files of one folder come in a row.
  CQLXAssignFileImpl* lastDisc_ = nullptr;
  const char* lastParentPath_ = nullptr;
  CQLXAssignFileImpl* lastDestination_ = nullptr;
};
