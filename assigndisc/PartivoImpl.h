#pragma once
// The disc-assignment object behind IPartivo: the input items, and the walk
// that builds the input tree from the file system. Placing that tree on
// discs is CDiscPlacement's part.
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "assigndisc/AssignFile.h"
#include "assigndisc/IPartivo.h"
#include "assigndisc/RecordTree.h"
#include "platform/file_status.h"

// One input item as AddItem received it.
struct AssignItem {
  int32_t flags = 0;
  std::string targetPath;  // inside the image; "/" and "\" both separate names
  std::string sourcePath;  // local file or folder
};

class CPartivoImpl final : public IPartivo {
 public:
  CPartivoImpl();

  void Release() override;
  void AddItem(const char* source, const char* target, int32_t flags) override;
  void SetSortMode(int32_t mode) override;
  void SetSpareOption(int32_t option) override;
  void SetSplitLevel(int32_t level) override;
  bool AssignDiscByDisc(int32_t discType) override;
  bool AssignDiscBySize(uint64_t capacity) override;
  int32_t GetDiscCount() override;
  IQLXAssignFile* GetDisc(uint32_t index) override;

  // Usable bytes of one disc of `discType`, after "assign_disc.ini" in the
  // program folder; 0 when the value is not a disc type.
  static uint64_t GetDiscMaxSize(int32_t discType);

 private:
  // Identity of a folder: a real folder is entered once per walk, however
  // many links lead to it.
  struct FolderId {
    uint64_t device;
    uint64_t fileId;
    bool operator==(const FolderId& other) const {
      return device == other.device && fileId == other.fileId;
    }
  };
  struct FolderIdHash {
    size_t operator()(const FolderId& id) const {
      return std::hash<uint64_t>()(id.fileId * 31 + id.device);
    }
  };

  // Why an entry of a folder is left out. The first case of each cause in a
  // folder is logged in full, the number of further cases once at its end,
  // so that no tree can fill the log with one record over and over.
  enum LeftOutCause { kTooLarge, kLeadsBack, kEnteredBefore, kUnreadable, kCauseCount };
  using LeftOutCounts = std::array<uint32_t, kCauseCount>;

  // One walk of an item from the file system into records.
  struct Walk {
    uint64_t capacity;            // a file larger than this is left out
    bool strict;                  // a failure ends the assignment instead of leaving a folder out
    std::vector<FolderId> chain;  // folders on the way down
    // Every folder entered, with the path it was entered by.
    std::unordered_map<FolderId, const char*, FolderIdHash> entered;
    std::vector<LeftOutCounts> leftOut;  // per folder being listed, innermost last

    // Counts a case of `cause` in the folder being listed; true when it is
    // the first there (or when no folder is being listed), to be logged.
    bool FirstLeftOut(LeftOutCause cause);
  };

  // An every-disc item, walked once when its space is reserved: the folders
  // of its target and what goes into the last of them.
  struct EveryDiscItem {
    std::string folderPart;
    const CQLXAssignFileImpl* contents;
  };

  bool GuardedAssign(uint64_t capacity);
  bool Assign();
  void StartAfresh(uint64_t capacity);
  bool InsertItem(const AssignItem& item);

  // `name` is the name the target path asks for (may be empty), `sourceName`
  // the last name of the source path; `status` the source's one status query.
  bool InsertFile(CQLXAssignFileImpl* folder, const std::string& sourcePath, std::string_view name,
                  std::string_view sourceName, const qlx::platform::FileStatus& status, Walk& walk);
  bool InsertDir(const std::string& sourcePath, CQLXAssignFileImpl* parent, bool topLevel,
                 std::string_view name, std::string_view sourceName,
                 const qlx::platform::FileStatus& status, Walk& walk);
  void InsertEntries(const std::string& sourcePath, CQLXAssignFileImpl* folder, Walk& walk);
  // Ends the folder being listed: one record per cause with further cases.
  static void ReportLeftOut(const std::string& sourcePath, Walk& walk);
  // Walks an every-disc item into records of its own; their aligned size is
  // the space to reserve. Any failure of the walk ends the assignment.
  EveryDiscItem MeasureFolder(const AssignItem& item);

  CQLXAssignFileImpl* root_ = nullptr;
  std::vector<CQLXAssignFileImpl*> discs_;
  uint64_t capacity_ = 0;
  std::vector<AssignItem> items_;
  bool itemLost_ = false;  // AddItem ran out of memory
  int32_t sortMode_ = SORT_BY_NAME;
  int32_t spareOption_ = 0;
  int32_t splitLevel_ = 1;
  int32_t discType_ = 255;
  // Every record ever made, with its strings; results of earlier
  // assignments stay valid until Release.
  RecordTree tree_;
  std::deque<qlx::platform::FolderListing> listings_;  // buffers of the walk, by level
  int64_t walkTime_ = 0;
};
