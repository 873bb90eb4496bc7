/*
 * Collects items, then on each AssignDiscByDisc or AssignDiscBySize builds a fresh input tree by
 * walking the sources, reserves the space of every-disc items, and hands the tree to
 * CDiscPlacement, whose discs GetDisc serves. GuardedAssign turns exceptions from the dependency
 * and the standard library into false plus one log line, and the outer catch-alls absorb whatever
 * remains. The walk skips cycles by comparing device and file ids along the chain of open folders,
 * and it skips folders already entered another way. Per-folder counters log only the first
 * left-out entry of each cause, followed by a summary. Records from earlier assignments stay alive
 * in tree_ until Release.
 */
#include "assigndisc/PartivoImpl.h"

#include <Poco/Exception.h>
#include <Poco/Path.h>

#include <algorithm>
#include <exception>

#include "assigndisc/DiscPlacement.h"
#include "assigndisc/PathRules.h"
#include "logging/Logger.h"

using qlx::platform::FileStatus;
using qlx::platform::FileStatusResult;
using qlx::platform::FolderListing;

namespace {

// Integer division truncates toward zero, so 1500000 becomes 1 and -1500000 becomes -1.
int64_t ToSeconds(int64_t microseconds) { return microseconds / 1000000; }

// The folder path with one separator at its end, to append entry names to.
std::string FolderPrefix(const std::string& folder) {
  const char separator = Poco::Path::separator();
  // A trailing '/' is accepted as well as the platform separator, and an empty path yields just
  // the separator.
  if (!folder.empty() && (folder.back() == '/' || folder.back() == separator)) return folder;
  return folder + separator;
}

template <class Chain>
bool IsOnChain(const Chain& chain, const FileStatus& status) {
  return std::any_of(chain.begin(), chain.end(), [&](const auto& id) {
    // Identity comes from the device and the file id, not the path, so a second route to the same
    // folder is still recognised.
    return id.device == status.device && id.fileId == status.fileId;
  });
}

}  // namespace

// Starts with a root and no discs, so GetDiscCount and GetDisc answer before any assignment.
CPartivoImpl::CPartivoImpl() { StartAfresh(0); }

void CPartivoImpl::Release() { delete this; }

void CPartivoImpl::AddItem(const char* source, const char* target, int32_t flags) {
  try {
    // Null pointers become empty strings; items are later processed in the order they were added.
    items_.push_back(AssignItem{flags, target ? target : "", source ? source : ""});
  } catch (...) {
    itemLost_ = true;  // out of memory: no later assignment may pass without it
  }
}

void CPartivoImpl::SetSortMode(int32_t mode) { sortMode_ = mode; }

void CPartivoImpl::SetSpareOption(int32_t option) { spareOption_ = option; }

void CPartivoImpl::SetSplitLevel(int32_t level) { splitLevel_ = level; }

bool CPartivoImpl::AssignDiscByDisc(int32_t discType) {
  // Stored before the lookup so that the failure log below can name the disc type.
  discType_ = discType;
  try {
    const uint64_t capacity = GetDiscMaxSize(discType);
    // Bytes gives 0 for an unknown disc type, and a configured 0 also lands here; StartAfresh(0)
    // drops earlier discs, so GetDiscCount is 0 after the failure.
    if (capacity == 0) {
      StartAfresh(0);
      QLOG(QLXSdk::LOG_ERROR) << "get disc max size fail. disc: " << discType_;
      return false;
    }
    return GuardedAssign(capacity);
  } catch (...) {
    return false;  // only memory exhaustion gets here; there is nothing to log with
  }
}

bool CPartivoImpl::AssignDiscBySize(uint64_t capacity) {
  try {
    return GuardedAssign(capacity);
  } catch (...) {
    return false;
  }
}

int32_t CPartivoImpl::GetDiscCount() { return static_cast<int32_t>(discs_.size()); }

IQLXAssignFile* CPartivoImpl::GetDisc(uint32_t index) {
  return index < discs_.size() ? discs_[index] : nullptr;
}

// The dependency's exceptions end here: the caller sees false and one record.
bool CPartivoImpl::GuardedAssign(uint64_t capacity) {
  // Runs outside the try block, so an assignment that fails still discards the previous result.
  StartAfresh(capacity);
  try {
    return Assign();
  } catch (const Poco::Exception& e) {
    QLOG(QLXSdk::LOG_ERROR) << "Exception; " << e.displayText();
  } catch (const std::exception& e) {
    QLOG(QLXSdk::LOG_ERROR) << "Exception; " << e.what();
  }
  return false;
}

// Every assignment works on a new input tree and a new disc list; records of
// an earlier result stay alive (and unchanged) until Release.
void CPartivoImpl::StartAfresh(uint64_t capacity) {
  // Each call adds a new root to tree_; earlier roots are only unlinked here, not freed.
  root_ = tree_.NewRecord(ASSIGN_TYPE_ROOT);
  root_->name = "All Files";
  discs_.clear();
  capacity_ = capacity;
}

bool CPartivoImpl::Assign() {
  if (itemLost_) {
    QLOG(QLXSdk::LOG_ERROR) << "an item could not be stored when it was added";
    return false;
  }
  std::vector<EveryDiscItem> everyDisc;
  // The space for every-disc items is taken off the capacity before anything else is placed. For
  // example, a 1000 MiB disc with every-disc folders of 100 and 50 MiB leaves 850 MiB for the
  // rest.
  uint64_t reserved = 0;
  for (const AssignItem& item : items_) {
    if (!(item.flags & ITEM_EVERY_DISC)) continue;
    // MeasureFolder walks in strict mode, so an unreadable folder there throws out of the whole
    // assignment.
    everyDisc.push_back(MeasureFolder(item));
    reserved = AddSizes(reserved, everyDisc.back().contents->alignedSize);
  }
  // If the reserved space alone exceeds a disc, the assignment returns false without a log line.
  if (reserved > capacity_) return false;
  capacity_ -= reserved;

  for (const AssignItem& item : items_) {
    // Any item that fails aborts the whole assignment and leaves discs_ empty.
    if (!InsertItem(item)) return false;
  }

  CDiscPlacement placement(tree_, PlacementOptions{capacity_, sortMode_, splitLevel_});
  // Placement has to come first, because the copies go only onto discs that already exist.
  placement.Place(root_);
  for (const EveryDiscItem& item : everyDisc) {
    placement.CopyToEveryDisc(item.folderPart, item.contents);
  }
  discs_ = placement.Finish();
  // The root's discIndex holds the number of discs.
  root_->discIndex = static_cast<int32_t>(discs_.size());
  return true;
}

bool CPartivoImpl::InsertItem(const AssignItem& item) {
  if (item.flags & ITEM_EVERY_DISC) return true;
  if (item.flags & (ITEM_OBJECT_1 | ITEM_OBJECT_2)) {
    const std::string sourceName = LastNameOf(item.sourcePath);
    // The target is split into a folder part, which is created under the root, and an optional
    // name for the item itself.
    const TargetSplit split = SplitItemTarget(item.targetPath, sourceName);
    CQLXAssignFileImpl* folder = tree_.FindOrCreatePath(root_, split.folderPart);
    const FileStatus status = RequireStatus(item.sourcePath);
    walkTime_ = UtcNowSeconds();
    // A non-strict walk: an unreadable subfolder is left out and logged instead of aborting the
    // assignment.
    Walk walk{capacity_, false, {}, {}, {}};
    if (status.isDirectory) {
      return InsertDir(item.sourcePath, folder, true, split.name, sourceName, status, walk);
    }
    return InsertFile(folder, item.sourcePath, split.name, sourceName, status, walk);
  }
  // A folder-only item just creates its target path, so that folder can exist on the discs even
  // when empty.
  if (item.flags & ITEM_FOLDER) tree_.FindOrCreatePath(root_, item.targetPath);
  return true;
}

bool CPartivoImpl::InsertFile(CQLXAssignFileImpl* folder, const std::string& sourcePath,
                              std::string_view name, std::string_view sourceName,
                              const FileStatus& status, Walk& walk) {
  const uint64_t alignedSize = AlignToSector(status.size);
  // Only a top-level file item fails the assignment here; inside a walk, InsertEntries ignores the
  // result and the file is simply left out.
  if (alignedSize > walk.capacity) {
    if (walk.FirstLeftOut(kTooLarge)) {
      QLOG(QLXSdk::LOG_ERROR) << "file is to large, can not burn, split disc fail. " << sourcePath;
    }
    return false;
  }
  // An explicit target name takes precedence over the source's own name.
  const std::string_view recordName = name.empty() ? sourceName : name;
  StringArena& strings = tree_.Strings();
  CQLXAssignFileImpl* file = tree_.NewRecord(ASSIGN_TYPE_FILE, walkTime_);
  file->sourcePath = strings.Store(sourcePath);
  // The target path is the folder's path, a backslash and the name; Store is also given
  // &file->name to fill in.
  file->targetPath = strings.Store(folder->targetPath, "\\", recordName, &file->name);
  file->parentPath = folder->targetPath;
  file->parent = folder;
  file->size = status.size;
  file->alignedSize = alignedSize;
  file->modified = ToSeconds(status.modifiedMicroseconds);
  // Only the direct folder is updated now; its ancestors receive the totals when InsertDir
  // attaches that folder once its walk is finished.
  folder->AddTotals(*file, 0);
  folder->AppendFile(file);
  return true;
}

bool CPartivoImpl::InsertDir(const std::string& sourcePath, CQLXAssignFileImpl* parent,
                             bool topLevel, std::string_view name, std::string_view sourceName,
                             const FileStatus& status, Walk& walk) {
  // A drive root gets no record of its own, and its entries go straight into the parent.
  const bool driveRoot = IsDriveRoot(sourcePath);
  StringArena& strings = tree_.Strings();
  CQLXAssignFileImpl* folder = parent;
  if (!driveRoot) {
    folder = tree_.NewRecord(ASSIGN_TYPE_DIR);
    folder->sourcePath = strings.Store(sourcePath);
    folder->name = strings.Store(name.empty() ? sourceName : name);
    // With an explicit name the folder gets its own target path under it; a top-level folder
    // without one shares the parent's path, so its contents merge there; a nested folder uses its
    // own name.
    if (!name.empty()) {
      folder->targetPath = strings.Store(parent->targetPath, "\\", name);
    } else if (topLevel) {
      folder->targetPath = parent->targetPath;
    } else {
      folder->targetPath = strings.Store(parent->targetPath, "\\", folder->name);
    }
    folder->parentPath = parent->targetPath;
    folder->parent = parent;
    folder->depth = parent->depth + 1;
    folder->modified = ToSeconds(status.modifiedMicroseconds);
  }

  const FolderId id{status.device, status.fileId};
  // The entered map keeps a source path for each id so the skip message can say where the folder
  // was first reached.
  walk.entered.emplace(id, driveRoot ? strings.Store(sourcePath) : folder->sourcePath);
  walk.chain.push_back(id);
  // On failure the counter stack is cut back to this depth, which drops the counters of the deeper
  // levels that were abandoned.
  const size_t listedAbove = walk.leftOut.size();
  try {
    InsertEntries(sourcePath, folder, walk);
  } catch (const Poco::Exception& e) {
    walk.chain.pop_back();
    walk.leftOut.resize(listedAbove);
    // A strict walk re-raises. Otherwise the folder is left out, the first such case is logged for
    // the parent, and false is returned.
    if (walk.strict) throw;
    if (walk.FirstLeftOut(kUnreadable)) QLOG(QLXSdk::LOG_ERROR) << e.displayText();
    return false;
  }
  walk.chain.pop_back();

  // The folder is linked only after all its contents were read, so a folder that fails is never
  // attached.
  if (!driveRoot) {
    parent->AddTotals(*folder, 1);
    parent->AppendFolder(folder);
  }
  return true;
}

// The listing asks for each entry's status once: existence, type, size and
// time come from that one query.
void CPartivoImpl::InsertEntries(const std::string& sourcePath, CQLXAssignFileImpl* folder,
                                 Walk& walk) {
  const std::vector<FolderId>& chain = walk.chain;
  // One listing per level of the walk, reused from folder to folder.
  if (listings_.size() < chain.size()) listings_.resize(chain.size());
  FolderListing& listing = listings_[chain.size() - 1];
  const FileStatusResult listed = qlx::platform::ListFolder(sourcePath, listing);
  if (listed != FileStatusResult::kOk) ThrowFileError(listed, sourcePath);
  // Taken after the listing, so all the records of this folder's files share one creation time.
  walkTime_ = UtcNowSeconds();  // creation time of the entries' file records
  // A fresh set of counters for this folder, consumed by FirstLeftOut and ReportLeftOut.
  walk.leftOut.emplace_back();
  std::string entryPath = FolderPrefix(sourcePath);
  const size_t prefixLength = entryPath.size();
  for (const FolderListing::Entry& entry : listing.entries) {
    if (entry.result == FileStatusResult::kNotFound) continue;  // vanished, or a dangling link
    const std::string_view name = listing.Name(entry);
    entryPath.resize(prefixLength);
    entryPath.append(name);
    if (entry.result != FileStatusResult::kOk) ThrowFileError(entry.result, entryPath);
    if (!entry.status.isDirectory) {
      InsertFile(folder, entryPath, {}, name, entry.status, walk);
      continue;
    }
    // The cycle check comes before the entered check, so a link back to an open folder is reported
    // as such.
    if (IsOnChain(chain, entry.status)) {
      if (walk.FirstLeftOut(kLeadsBack)) {
        QLOG(QLXSdk::LOG_ERROR) << "folder leads back to a folder above it, left out: "
                                << entryPath;
      }
      continue;
    }
    const auto before = walk.entered.find(FolderId{entry.status.device, entry.status.fileId});
    if (before != walk.entered.end()) {
      if (walk.FirstLeftOut(kEnteredBefore)) {
        QLOG(QLXSdk::LOG_ERROR) << "folder already entered as " << before->second
                                << ", left out: " << entryPath;
      }
      continue;
    }
    // The result is ignored, so a subfolder that is left out does not fail its parent.
    InsertDir(entryPath, folder, false, {}, name, entry.status, walk);
  }
  ReportLeftOut(sourcePath, walk);
}

bool CPartivoImpl::Walk::FirstLeftOut(LeftOutCause cause) {
  // True when no counters are open, or when this is the first case of its cause in the current
  // folder. For example, a third too-large file gives a count of 3 and is not logged, and
  // ReportLeftOut later says "2 more".
  return leftOut.empty() || ++leftOut.back()[cause] == 1;
}

void CPartivoImpl::ReportLeftOut(const std::string& sourcePath, Walk& walk) {
  static const char* const kFurther[kCauseCount] = {
      " more files too large for a disc, left out, in ",
      " more folders leading back to a folder above them, left out, in ",
      " more folders already entered another way, left out, in ",
      " more folders that could not be read, left out, in ",
  };
  // Copied before the pop, which removes this folder's counters so the parent's are on top again.
  const LeftOutCounts counts = walk.leftOut.back();
  walk.leftOut.pop_back();
  for (int32_t cause = 0; cause < kCauseCount; ++cause) {
    // The first case was already logged on its own, so only the rest are summarised.
    if (counts[cause] > 1) {
      QLOG(QLXSdk::LOG_ERROR) << counts[cause] - 1 << kFurther[cause] << sourcePath;
    }
  }
}

// Records of their own, never linked to the input tree: placement copies
// them onto each disc. Nothing is too large here; the reservation decides.
CPartivoImpl::EveryDiscItem CPartivoImpl::MeasureFolder(const AssignItem& item) {
  const FileStatus status = RequireStatus(item.sourcePath);
  const std::string sourceName = LastNameOf(item.sourcePath);
  const TargetSplit split = SplitItemTarget(item.targetPath, sourceName);
  // The holder is a disc-type record that never enters discs_; it only anchors the folder path.
  CQLXAssignFileImpl* holder = tree_.NewRecord(ASSIGN_TYPE_DISC);
  CQLXAssignFileImpl* contents = tree_.FindOrCreatePath(holder, split.folderPart);
  walkTime_ = UtcNowSeconds();
  // Unlimited capacity, so no file is ever too large here, and a strict walk, so an unreadable
  // folder throws instead of being left out.
  Walk walk{UINT64_MAX, true, {}, {}, {}};
  InsertDir(item.sourcePath, contents, true, split.name, sourceName, status, walk);
  return EveryDiscItem{split.folderPart, contents};
}
