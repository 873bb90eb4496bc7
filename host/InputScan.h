#pragma once
// The host's walk over the input before the plug-in's own. It walks the
// folders as the plug-in does (same listing, same order, links followed, each
// real folder entered once per item) so that both agree on what is left out,
// and it finds what an operator must decide on first: links that lead out of
// an item, names that cannot go on a disc, trees past a bound.
#include <atomic>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace qlx::host {

// A file or folder the plug-in will not place, and why.
struct LeftOut {
  std::string path;
  std::string reason;  // "larger than one disc", "cannot be read: ..."
};

struct ScanLimits {
  uint64_t capacity = 0;     // usable bytes per disc
  bool followLinks = false;  // links leading out of an item are walked
  uint64_t maxEntries = 0;   // files and folders over all items
};

struct LinkOut {
  std::string link;
  std::string target;
};

struct ItemScan {
  bool isFolder = false;
  std::string unreadable;    // "cannot be read: ..." when the item cannot be walked
  uint64_t alignedSize = 0;  // of a file item, or of everything in a folder item
};

class InputScan {
 public:
  explicit InputScan(ScanLimits limits) : limits_(limits) {}

  // Walks one item (a file or a folder). Throws JobError when the walk grows
  // past the entry bound.
  ItemScan Scan(const std::string& source);

  // Progress text for a long walk.
  std::string Describe() const;

  // Aligned sizes of the files the plug-in will place.
  std::vector<uint64_t>& PlacedSizes() { return placed_; }
  const std::vector<LeftOut>& LeftOutFiles() const { return leftOut_; }
  const std::vector<LinkOut>& LinksOut() const { return linksOut_; }
  const std::vector<std::string>& BackslashNames() const { return backslashNames_; }

 private:
  // Walks one folder; the reason it is left out as a whole, or empty.
  std::string WalkFolder(const std::string& path, ItemScan& item);
  void AddFile(const std::string& path, uint64_t size, ItemScan& item);
  // Whether the link at `path` leads outside the item (or nowhere known);
  // `target` gets where it leads.
  bool LeadsOut(const std::string& path, std::string& target) const;
  void CountEntry();

  ScanLimits limits_;
  std::string itemRoot_;                             // real path of the item being walked
  std::set<std::pair<uint64_t, uint64_t>> visited_;  // device and id of this item's folders
  std::vector<uint64_t> placed_;
  std::vector<LeftOut> leftOut_;
  std::vector<LinkOut> linksOut_;
  std::vector<std::string> backslashNames_;
  std::atomic<uint64_t> entries_{0};
  std::atomic<uint64_t> bytes_{0};
};

// Whether `path` is `folder` or lies below it (both absolute and normal).
bool PathWithin(const std::string& path, const std::string& folder);

// Sector-aligned size, as the plug-in counts it.
uint64_t AlignedToSector(uint64_t size);

// The fewest discs of `capacity` that `sizes` could ever fill (the classic
// L2 bound: the size bound, tightened by the files larger than half a disc).
// 0 when the capacity is 0. Sorts `sizes`.
uint64_t LowerBoundDiscs(std::vector<uint64_t>& sizes, uint64_t capacity);

}  // namespace qlx::host
