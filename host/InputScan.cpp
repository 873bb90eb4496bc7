/*
 * Walks each input item before the plug-in does, sorting every entry into placed sector-aligned
 * sizes, left-out files, links leading out and names holding a backslash. Scan resolves the item's
 * real root, counts the item and reads its status, then hands folders to WalkFolder, which
 * recurses through AddFile and LeadsOut. The result vectors accumulate over every item scanned by
 * one InputScan, while itemRoot_ and visited_ are reset for each item. The entry and byte counters
 * are atomic, so Describe can read them while a walk runs. LowerBoundDiscs then turns the placed
 * sizes into a minimum disc count.
 */
#include "host/InputScan.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "host/Cli.h"
#include "host/Format.h"
#include "host/FsPath.h"
#include "platform/file_status.h"
#include "platform/files.h"

namespace qlx::host {

namespace {

namespace fs = std::filesystem;
using platform::FileStatus;
using platform::FileStatusResult;

// Every size is rounded up to whole sectors of this many bytes.
constexpr uint64_t kSectorSize = 2048;

// kOk maps to an empty reason; kOtherError, and any value outside the enum, fall through to the
// generic "cannot be read".
std::string ReasonOf(FileStatusResult result) {
  switch (result) {
    case FileStatusResult::kOk:
      return {};
    case FileStatusResult::kNotFound:
      return "vanished";
    case FileStatusResult::kAccessDenied:
      return "permission denied";
    case FileStatusResult::kNotADirectory:
      return "not a folder";
    case FileStatusResult::kOtherError:
      break;
  }
  return "cannot be read";
}

// On Windows the backslash is a separator too, so no name can hold one.
std::string LastName(const std::string& path) {
  // The array is NUL-terminated so find_last_of reads it as a C string; where kPathSeparator is
  // '/', the repeated character does no harm.
  const char separators[] = {'/', platform::kPathSeparator, '\0'};
  const size_t slash = path.find_last_of(separators);
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// lexically_relative yields an empty path when no relative path exists, and one starting with ".."
// when `path` lies outside: "/a/b" in "/a" gives "b" (true), "/a" in "/a" gives "." (true), "/ab"
// in "/a" gives "../ab" (false).
bool PathWithin(const std::string& path, const std::string& folder) {
  const fs::path relative = FsPath(path).lexically_relative(FsPath(folder));
  return !relative.empty() && *relative.begin() != "..";
}

// For example, 5000 bytes leaves a rest of 904 and rounds up to 6144 (three sectors); 0 and exact
// multiples stay as they are.
uint64_t AlignedToSector(uint64_t size) {
  const uint64_t rest = size % kSectorSize;
  return rest == 0 ? size : size + (kSectorSize - rest);
}

ItemScan InputScan::Scan(const std::string& source) {
  ItemScan item;
  std::error_code error;
  // weakly_canonical also resolves paths whose tail does not exist; on any error the source is
  // kept as given.
  itemRoot_ = Utf8Path(fs::weakly_canonical(FsPath(source), error));
  if (error) itemRoot_ = source;
  // Cleared per item, so a folder shared by two items is walked once in each.
  visited_.clear();
  // WalkFolder checks only the names inside a folder, so the item's own name is checked here.
  if (LastName(source).find('\\') != std::string::npos) backslashNames_.push_back(source);
  // The item itself counts toward maxEntries before its status is known, so an unreadable item
  // counts as well.
  CountEntry();
  FileStatus status;
  const FileStatusResult result = platform::QueryFileStatus(source, status);
  if (result != FileStatusResult::kOk) {
    item.unreadable = "cannot be read: " + ReasonOf(result);
    return item;
  }
  item.isFolder = status.isDirectory;
  if (!item.isFolder) {
    // A file item adds its raw size to the byte total and returns its aligned size; it does not
    // pass through AddFile, so it enters neither placed_ nor its capacity check.
    bytes_ += status.size;
    item.alignedSize = AlignedToSector(status.size);
    return item;
  }
  // Recording the root folder lets a link back up to it be caught as a second visit.
  visited_.insert({status.device, status.fileId});
  // An empty reason means the folder was walked; otherwise the whole item is reported unreadable.
  item.unreadable = WalkFolder(source, item);
  return item;
}

std::string InputScan::WalkFolder(const std::string& path, ItemScan& item) {
  platform::FolderListing listing;
  const FileStatusResult listed = platform::ListFolder(path, listing);
  if (listed != FileStatusResult::kOk) return "cannot be read: " + ReasonOf(listed);
  // Where this folder's findings begin: when one entry cannot be examined
  // the plug-in drops the whole folder, and so does this walk.
  const size_t placedMark = placed_.size();
  const size_t leftOutMark = leftOut_.size();
  const size_t linksMark = linksOut_.size();
  const size_t namesMark = backslashNames_.size();
  const uint64_t sizeMark = item.alignedSize;
  // An existing trailing separator is reused, so a root such as "/" does not gain a doubled one.
  const bool separated = path.back() == '/' || path.back() == platform::kPathSeparator;
  const std::string prefix = separated ? path : path + platform::kPathSeparator;
  for (const auto& entry : listing.entries) {
    CountEntry();
    const std::string name(listing.Name(entry));
    const std::string entryPath = prefix + name;
    if (name.find('\\') != std::string::npos) backslashNames_.push_back(entryPath);
    // An entry that was listed but whose status reports "not found" is a dangling link; it alone
    // is left out and the folder's walk goes on.
    if (entry.result == FileStatusResult::kNotFound) {
      leftOut_.push_back({entryPath, "a link that leads nowhere"});
      continue;
    }
    // Any other failure undoes everything this folder and its subfolders added, including their
    // aligned sizes, so the folder counts as one unreadable unit; the entry and byte counters are
    // not rolled back.
    if (entry.result != FileStatusResult::kOk) {
      placed_.resize(placedMark);
      leftOut_.resize(leftOutMark);
      linksOut_.resize(linksMark);
      backslashNames_.resize(namesMark);
      item.alignedSize = sizeMark;
      return "cannot be read: " + name + ": " + ReasonOf(entry.result);
    }
    std::string target;
    // Only links leading out of the item are held back here; links that stay inside are walked
    // like any entry, and visited_ stops them from looping.
    if (!limits_.followLinks && LeadsOut(entryPath, target)) {
      linksOut_.push_back({entryPath, target});
      continue;
    }
    if (!entry.status.isDirectory) {
      AddFile(entryPath, entry.status.size, item);
      continue;
    }
    // The insert fails for a folder already entered in this item, such as one reached through a
    // link to an ancestor, which ends what would be endless recursion.
    if (!visited_.insert({entry.status.device, entry.status.fileId}).second) {
      leftOut_.push_back({entryPath, "a folder reached a second time through a link"});
      continue;
    }
    // A failing subfolder has already rolled back its own findings; it is left out with its reason
    // and the rest of this folder is still walked.
    std::string why = WalkFolder(entryPath, item);
    if (!why.empty()) leftOut_.push_back({entryPath, std::move(why)});
  }
  return {};
}

void InputScan::AddFile(const std::string& path, uint64_t size, ItemScan& item) {
  // The byte total counts raw sizes, including files that are then left out as too large.
  bytes_ += size;
  const uint64_t aligned = AlignedToSector(size);
  if (aligned > limits_.capacity) {
    leftOut_.push_back({path, "larger than one disc (" + HumanSize(aligned) + ")"});
    return;
  }
  placed_.push_back(aligned);
  item.alignedSize += aligned;
}

bool InputScan::LeadsOut(const std::string& path, std::string& target) const {
  std::error_code error;
  // A path that is not a link, or whose link status cannot be read, is walked normally.
  if (!fs::is_symlink(fs::symlink_status(FsPath(path), error))) return false;
  target = Utf8Path(fs::canonical(FsPath(path), error));
  // A target that cannot be resolved leaves `target` empty and counts as leading out; with root
  // "/data/item", a target "/data/other" leads out too.
  return error || !PathWithin(target, itemRoot_);
}

void InputScan::CountEntry() {
  // The count is raised before the test, so maxEntries 100 allows 100 entries and throws on the
  // 101st; with 0, the first entry throws.
  if (++entries_ > limits_.maxEntries) {
    throw JobError("the input holds more than " + std::to_string(limits_.maxEntries) +
                   " files and folders; stopped (--max-files N allows more)");
  }
}

std::string InputScan::Describe() const {
  // Loaded once so the number shown and its singular or plural agree.
  const uint64_t entries = entries_.load();
  return "Scanning the input: " + std::to_string(entries) +
         (entries == 1 ? " entry, " : " entries, ") + HumanSize(bytes_.load());
}

// Trace for capacity 10 and sizes {3,3,3,7,7}: sums {0,3,6,9,16,23}, large = 3; boundFor(0) gives
// alone 5, paired 2, room 20 - 14 = 6, smallSum 9, extra ceil(3/10) = 1, hence 3 discs.
uint64_t LowerBoundDiscs(std::vector<uint64_t>& sizes, uint64_t capacity) {
  if (capacity == 0) return 0;
  std::sort(sizes.begin(), sizes.end());
  std::vector<uint64_t> sums(sizes.size() + 1, 0);  // sums[i]: the i smallest together
  for (size_t i = 0; i < sizes.size(); ++i) sums[i + 1] = sums[i] + sizes[i];
  auto firstAbove = [&](uint64_t value) {
    return static_cast<size_t>(std::upper_bound(sizes.begin(), sizes.end(), value) - sizes.begin());
  };
  auto firstAtLeast = [&](uint64_t value) {
    return static_cast<size_t>(std::lower_bound(sizes.begin(), sizes.end(), value) - sizes.begin());
  };
  // Two files above half a disc never share one; at capacity 10, a 6 counts as large but a 5 does
  // not, since 5 + 5 fits.
  const size_t large = firstAbove(capacity / 2);  // files from here on need a disc each
  uint64_t best = 0;
  // For each threshold k: files above capacity - k share a disc with no file
  // of at least k; files of at least k but at most half a disc must fit into
  // the room the large ones leave, or take more discs.
  auto boundFor = [&](uint64_t k) {
    const size_t alone = firstAbove(capacity - k);
    const uint64_t paired = alone - large;
    const uint64_t room = paired * capacity - (sums[alone] - sums[large]);
    const size_t small = firstAtLeast(k);
    const uint64_t smallSum = sums[large] - sums[small];
    const uint64_t extra =
        smallSum > room ? (smallSum - room + capacity - 1) / capacity : uint64_t{0};
    return static_cast<uint64_t>(sizes.size() - alone) + paired + extra;
  };
  best = boundFor(0);
  for (size_t i = 0; i < large; ++i) {
    // Equal thresholds give equal bounds, so each distinct size at most half a disc is tried once.
    if (i > 0 && sizes[i] == sizes[i - 1]) continue;
    best = std::max(best, boundFor(sizes[i]));
  }
  return best;
}

}  // namespace qlx::host
