/*
 * Turns the paths of a plan request into a disc assignment by Partivo.dll and a copy of its
 * result. RunPlan makes each path an absolute, trimmed source and refuses items that overlap or
 * share a target. It then walks the inputs with InputScan to reserve the every-disc folders'
 * space, collect what will be left out and work out a lower bound on the disc count. Only then is
 * the plug-in loaded, given the items, sort mode and split level, and asked to assign. Its discs
 * are copied into PlanDisc trees and checked for two files on one disc path.
 */
#include "host/Planner.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <new>
#include <system_error>

#include "assigndisc/IPartivo.h"
#include "host/Cli.h"
#include "host/DiscTypes.h"
#include "host/FsPath.h"
#include "host/Json.h"
#include "host/LogWatch.h"
#include "host/Plugins.h"
#include "platform/files.h"

namespace qlx::host {

namespace {

namespace fs = std::filesystem;

// The plug-in keeps item paths in fields of 300 bytes, terminator included.
constexpr size_t kMaxItemPath = 299;

// Releases the assignment object (slot 0) however the plan ends.
class PartivoHandle {
 public:
  // Wraps a non-null object from the factory; the destructor calls Release once, which is why
  // copying is deleted.
  explicit PartivoHandle(IPartivo* partivo) : partivo_(partivo) {}
  ~PartivoHandle() { partivo_->Release(); }
  PartivoHandle(const PartivoHandle&) = delete;
  PartivoHandle& operator=(const PartivoHandle&) = delete;
  IPartivo* operator->() const { return partivo_; }

 private:
  IPartivo* partivo_;
};

// Null text from the plug-in becomes an empty string.
std::string Text(const char* text) { return text == nullptr ? std::string() : text; }

// Copies a folder's tree depth first: its files at `level`, then each subfolder followed at once
// by its own contents at level + 1. A disc holding file a and folder b with c inside yields a (0),
// b (0), c (1). Null records are skipped.
void CopyTree(const IQLXAssignFile& folder, int level, std::vector<PlanEntry>& entries) {
  auto entryOf = [level](const IQLXAssignFile& record, bool isFolder) {
    PlanEntry entry;
    entry.folder = isFolder;
    entry.level = level;
    entry.name = Text(record.GetName());
    entry.targetPath = Text(record.GetTargetPath());
    entry.sourcePath = Text(record.GetSourcePath());
    entry.size = record.GetSize();
    entry.alignedSize = record.GetAlignedSize();
    return entry;
  };
  for (int32_t i = 0; i < folder.GetFileCount(); ++i) {
    if (const IQLXAssignFile* file = folder.GetFile(static_cast<uint32_t>(i))) {
      entries.push_back(entryOf(*file, false));
    }
  }
  for (int32_t i = 0; i < folder.GetDirCount(); ++i) {
    if (const IQLXAssignFile* sub = folder.GetDir(static_cast<uint32_t>(i))) {
      entries.push_back(entryOf(*sub, true));
      CopyTree(*sub, level + 1, entries);
    }
  }
}

PlanDisc CopyDisc(const IQLXAssignFile& disc) {
  PlanDisc copy;
  copy.index = disc.GetDiscIndex();
  copy.size = disc.GetSize();
  copy.alignedSize = disc.GetAlignedSize();
  copy.fileCount = disc.GetTotalFileCount();
  copy.folderCount = disc.GetTotalDirCount();
  // The disc itself is the root, so its direct contents are at level 0.
  CopyTree(disc, 0, copy.entries);
  return copy;
}

// Checks that `path` exists, and is a folder when `mustBeFolder` is set, then makes it absolute
// and lexically normal. When absolute fails, the given text is kept as it is.
std::string AbsoluteSource(const std::string& path, bool mustBeFolder) {
  std::error_code error;
  const fs::path given = FsPath(path);
  fs::file_status status = fs::status(given, error);
  if (error || !fs::exists(status)) throw JobError("no such file or folder: " + Printable(path));
  if (mustBeFolder && !fs::is_directory(status)) throw JobError("not a folder: " + Printable(path));
  const fs::path normal = fs::absolute(given, error).lexically_normal();
  std::string absolute = error ? path : Utf8Path(normal);
  // lexically_normal keeps a trailing separator of a folder ("a/b/"); the
  // plug-in names folders after the last name, so drop it.
  const size_t root = error ? 1 : std::max<size_t>(1, Utf8Path(normal.root_path()).size());
  while (absolute.size() > root &&
         (absolute.back() == '/' || absolute.back() == platform::kPathSeparator)) {
    absolute.pop_back();
  }
  // The length is checked after trimming, so a trailing separator does not count against the
  // limit.
  if (absolute.size() > kMaxItemPath) {
    throw JobError("path longer than " + std::to_string(kMaxItemPath) +
                   " bytes: " + Printable(absolute));
  }
  return absolute;
}

// "5.0 KiB, more than a disc's 4.0 KiB", in bytes where rounding hides the
// difference.
std::string SizeAgainst(uint64_t size, uint64_t capacity) {
  std::string shownSize = HumanSize(size);
  std::string shownCapacity = HumanSize(capacity);
  // If both sizes round to the same text, the message would show no difference (4097 against 4096
  // bytes, say), so exact byte counts are shown instead.
  if (shownSize == shownCapacity) {
    shownSize = std::to_string(size) + " B";
    shownCapacity = std::to_string(capacity) + " B";
  }
  return shownSize + ", more than a disc's " + shownCapacity;
}

// Two sources that would land on one path of a disc, or one source twice.
struct Collision {
  std::string target;  // empty when one item lies inside the other
  std::string first;
  std::string second;
};

constexpr size_t kCollisionsShown = 20;
constexpr size_t kNamesShown = 10;

// Lists at most the first 20 collisions, then a count of the rest; it always throws.
[[noreturn]] void RefuseCollisions(const std::vector<Collision>& collisions) {
  std::string message = Counted(collisions.size(), "collision", "collisions") +
                        " on the discs: two sources for one path";
  for (size_t i = 0; i < collisions.size() && i < kCollisionsShown; ++i) {
    const Collision& c = collisions[i];
    // An empty target marks items that overlap rather than a shared path.
    const std::string where = c.target.empty() ? "the same files" : Printable(DiscPath(c.target));
    message += "\n  " + where + ": " + Printable(c.first) + " and " + Printable(c.second);
  }
  if (collisions.size() > kCollisionsShown) {
    message += "\n  and " + std::to_string(collisions.size() - kCollisionsShown) + " more";
  }
  throw JobError(message);
}

// Items that share a target, or one inside another (whose files the plan
// would then hold twice).
void CheckItemsApart(const std::vector<std::string>& sources, const PlanRequest& request) {
  std::vector<Collision> collisions;
  std::map<std::string, std::string> byTarget;
  std::vector<std::string> real;
  for (const auto& source : sources) {
    std::error_code error;
    // weakly_canonical resolves links and .. in the existing part of the path. On error, the
    // source is compared as it stands.
    std::string canonical = Utf8Path(fs::weakly_canonical(FsPath(source), error));
    real.push_back(error ? source : canonical);
  }
  for (size_t i = 0; i < sources.size(); ++i) {
    const std::string target = TargetFor(request.targetPrefix, sources[i]);
    // The first source to claim a target keeps it, and each later one is reported against it: /a/x
    // and /b/x with no prefix both target x.
    auto [it, added] = byTarget.emplace(target, sources[i]);
    if (!added) collisions.push_back({target, it->second, sources[i]});
    for (size_t k = 0; k < i; ++k) {
      // One folder under two names (a link), or one item inside the other;
      // one folder under the same target is counted above already.
      const bool same = real[i] == real[k];
      // Nested covers /data with /data/sub, in either order.
      const bool nested = !same && (PathWithin(real[i], real[k]) || PathWithin(real[k], real[i]));
      if (nested || (same && TargetFor(request.targetPrefix, sources[k]) != target)) {
        collisions.push_back({"", sources[k], sources[i]});
      }
    }
  }
  // All pairs are compared before refusing, so one message lists every collision.
  if (!collisions.empty()) RefuseCollisions(collisions);
}

// Files of one disc that the plan puts on the same target path.
void CheckDiscsApart(const PlanResult& result) {
  std::vector<Collision> collisions;
  for (const auto& disc : result.discs) {
    std::map<std::string, const PlanEntry*> byTarget;
    for (const auto& entry : disc.entries) {
      // Only files are compared; two folder entries with one target are not a collision.
      if (entry.folder) continue;
      auto [it, added] = byTarget.emplace(entry.targetPath, &entry);
      if (!added)
        collisions.push_back({entry.targetPath, it->second->sourcePath, entry.sourcePath});
    }
  }
  // Sorting by target puts the message in path order. Collisions are looked for only within a
  // disc, never across discs.
  std::sort(collisions.begin(), collisions.end(),
            [](const Collision& a, const Collision& b) { return a.target < b.target; });
  if (!collisions.empty()) RefuseCollisions(collisions);
}

[[noreturn]] void RefuseNames(const std::string& what, const std::vector<std::string>& names,
                              const std::string& advice) {
  std::string message = what;
  // Shows at most 10 names, then a count of the rest, then the advice line.
  for (size_t i = 0; i < names.size() && i < kNamesShown; ++i) {
    message += "\n  " + Printable(names[i]);
  }
  if (names.size() > kNamesShown) {
    message += "\n  and " + std::to_string(names.size() - kNamesShown) + " more";
  }
  throw JobError(message + "\n" + advice);
}

void CheckScanFindings(const InputScan& scan) {
  // Backslash names are checked first. Since a refusal throws, links are reported only when no
  // name holds a backslash.
  if (!scan.BackslashNames().empty()) {
    RefuseNames(Counted(scan.BackslashNames().size(), "name holds", "names hold") +
                    " a backslash, which on a disc separates folders:",
                scan.BackslashNames(), "Rename them before planning.");
  }
  if (!scan.LinksOut().empty()) {
    std::vector<std::string> links;
    for (const auto& link : scan.LinksOut()) {
      // A link whose target is empty shows as "?".
      links.push_back(link.link + " -> " + (link.target.empty() ? "?" : link.target));
    }
    RefuseNames(Counted(links.size(), "link leads", "links lead") + " outside the item:", links,
                "Give --follow-links to put what they lead to on the discs.");
  }
}

// What the every-disc folders take on each disc; refuses when they fill it.
uint64_t ScanEveryDisc(const PlanRequest& request, const std::vector<std::string>& folders,
                       uint64_t capacity, PlanResult& result) {
  // The first scan has no capacity limit, so every file is measured rather than left out.
  ScanLimits limits{UINT64_MAX, request.followLinks, request.maxFiles};
  InputScan measure(limits);
  uint64_t reserved = 0;
  for (const auto& folder : folders) {
    const ItemScan item = measure.Scan(folder);
    if (!item.unreadable.empty()) {
      throw JobError("the folder for every disc " + Printable(folder) + ": " + item.unreadable);
    }
    // Aligned sizes are summed, since that is the room taken on each disc.
    reserved += item.alignedSize;
  }
  CheckScanFindings(measure);
  // A reserve equal to the capacity passes, leaving 0 for the items.
  if (reserved > capacity) {
    throw JobError("the folders for every disc take " + SizeAgainst(reserved, capacity));
  }
  // Their files larger than what remains are missing from every disc.
  limits.capacity = capacity - reserved;
  InputScan remaining(limits);
  for (const auto& folder : folders) remaining.Scan(folder);
  // leftOut is set here, and ScanItems later appends the items' own left-out files to it.
  result.leftOut = remaining.LeftOutFiles();
  return reserved;
}

// Walks the items before the plug-in: refuses what an operator must decide
// on, names the causes the plug-in would only log, and finds what it will
// leave out and the lower bound.
void ScanItems(const PlanRequest& request, const std::vector<std::string>& sources,
               const std::vector<std::string>& everyDisc, PlanResult& result,
               const Console& console) {
  // The every-disc folders are scanned first, because their reserve sets the usable capacity for
  // the items: a capacity of 1000 with 200 reserved leaves 800.
  result.reserved = ScanEveryDisc(request, everyDisc, result.capacity, result);
  const uint64_t usable = result.capacity - result.reserved;
  InputScan scan(ScanLimits{usable, request.followLinks, request.maxFiles});
  {
    // The progress line lives only inside this block, so it is gone before the findings are
    // checked, which may throw.
    ProgressLine progress(console, [&scan] { return scan.Describe(); });
    for (const auto& source : sources) {
      const ItemScan item = scan.Scan(source);
      if (!item.unreadable.empty()) {
        throw JobError(Printable(source) + ": " + item.unreadable);
      }
      // A single file larger than the usable space can never be placed, so it is refused. Folders
      // are not refused here, since their files can spread over discs.
      if (!item.isFolder && item.alignedSize > usable) {
        throw JobError(Printable(source) + " takes " + SizeAgainst(item.alignedSize, usable) +
                       (result.reserved != 0 ? " left by the folders for every disc" : ""));
      }
      // Top-level files add their aligned size to the sizes the lower bound is computed from.
      if (!item.isFolder) scan.PlacedSizes().push_back(item.alignedSize);
    }
  }
  CheckScanFindings(scan);
  result.leftOut.insert(result.leftOut.end(), scan.LeftOutFiles().begin(),
                        scan.LeftOutFiles().end());
  // The bound uses the usable capacity, not the full one, because the reserve is taken on every
  // disc.
  result.lowerBound = LowerBoundDiscs(scan.PlacedSizes(), usable);
}

// Why the plug-in refused the job, from the last ERROR record it wrote
// during the call; the log folder is pointed to only when records reached it.
std::string RefusalText(const LogWatch& log, uint64_t capacity) {
  std::string text = "Partivo.dll could not assign the files to discs of " + HumanSize(capacity);
  const std::vector<std::string> records = log.NewRecords();
  const std::string error = "[ERROR] ";
  // Records are read newest first, so the last ERROR record of the call gives the reason.
  for (auto it = records.rbegin(); it != records.rend(); ++it) {
    const size_t at = it->find(error);
    if (at == std::string::npos) continue;
    std::string record = it->substr(at + error.size());
    while (!record.empty() && (record.back() == '\r' || record.back() == '\n')) record.pop_back();
    text += ": " + Printable(record);
    break;
  }
  // The log folder is named only when this process logged something during the call.
  if (!records.empty()) text += "; details in " + Printable(log.Folder());
  return text;
}

void AddItems(IPartivo& partivo, const PlanRequest& request,
              const std::vector<std::string>& sources, const std::vector<std::string>& everyDisc) {
  // Every-disc folders are added first with ITEM_EVERY_DISC, then the items with ITEM_OBJECT_1.
  for (const auto& source : everyDisc) {
    partivo.AddItem(source.c_str(), TargetFor(request.targetPrefix, source).c_str(),
                    ITEM_EVERY_DISC);
  }
  for (const auto& source : sources) {
    std::string target = TargetFor(request.targetPrefix, source);
    // Item targets longer than 299 bytes are refused before the plug-in receives them.
    if (target.size() > kMaxItemPath) throw JobError("target path too long: " + Printable(target));
    partivo.AddItem(source.c_str(), target.c_str(), ITEM_OBJECT_1);
  }
}

bool Assign(IPartivo& partivo, const PlanRequest& request, const Console& console) {
  ProgressLine progress(console, "Assigning the files to discs");
  try {
    // A disc type goes to AssignDiscByDisc; discType 0 passes the --size capacity to
    // AssignDiscBySize instead.
    return request.discType != 0 ? partivo.AssignDiscByDisc(request.discType)
                                 : partivo.AssignDiscBySize(request.capacity);
  } catch (const std::bad_alloc&) {
    throw JobError("out of memory while assigning the files to discs; plan fewer at a time");
  }
}

}  // namespace

uint64_t PlanResult::TotalSize() const {
  uint64_t total = 0;
  for (const auto& disc : discs) total += disc.size;
  return total;
}

uint64_t PlanResult::TotalAlignedSize() const {
  uint64_t total = 0;
  for (const auto& disc : discs) total += disc.alignedSize;
  return total;
}

int64_t PlanResult::TotalFiles() const {
  int64_t total = 0;
  for (const auto& disc : discs) total += disc.fileCount;
  return total;
}

// Only 1 takes the singular; 0 and every other count take the plural, as in "0 files".
std::string Counted(uint64_t count, const std::string& one, const std::string& many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// Gives at most `shown` lines, then "and N more": 25 entries with shown 20 give 21 lines.
std::vector<std::string> LeftOutLines(const std::vector<LeftOut>& leftOut, size_t shown) {
  std::vector<std::string> lines;
  for (size_t i = 0; i < leftOut.size() && i < shown; ++i) {
    lines.push_back(Printable(leftOut[i].path) + ": " + leftOut[i].reason);
  }
  if (leftOut.size() > shown)
    lines.push_back("and " + std::to_string(leftOut.size() - shown) + " more");
  return lines;
}

void LeftOutJson(JsonWriter& json, const std::vector<LeftOut>& leftOut) {
  json.Key("left_out").BeginArray();
  for (const auto& item : leftOut) {
    json.BeginObject();
    PathFields(json, "source", item.path);
    json.Field("reason", item.reason).EndObject();
  }
  json.EndArray();
}

void WarnLeftOut(const PlanResult& result, const Console& console, size_t shown) {
  // Writes to stderr, so the warning appears even when stdout carries JSON.
  if (result.leftOut.empty()) return;
  console.Err() << console.PaintErr("qlxhost: warning: ", Colour::kYellow)
                << Counted(result.leftOut.size(), "file or folder is", "files or folders are")
                << " left out:\n";
  for (const auto& line : LeftOutLines(result.leftOut, shown))
    console.Err() << "  " << line << '\n';
}

// Makes a target a disc path: a\b becomes /a/b, and an empty target becomes /.
std::string DiscPath(const std::string& target) {
  std::string path = target;
  std::replace(path.begin(), path.end(), '\\', '/');
  return path.empty() || path[0] != '/' ? "/" + path : path;
}

// The target is the item's last name under the prefix: prefix backup/ with source /data/photos/
// gives backup/photos, and with no prefix just photos. Both slash kinds count as separators.
std::string TargetFor(const std::string& prefix, const std::string& source) {
  std::string name = source;
  while (name.size() > 1 && (name.back() == '/' || name.back() == '\\')) name.pop_back();
  size_t slash = name.find_last_of("/\\");
  if (slash != std::string::npos) name = name.substr(slash + 1);
  std::string folder = prefix;
  while (!folder.empty() && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
  return folder.empty() ? name : folder + "/" + name;
}

PlanResult RunPlan(const PlanRequest& request, const Console& console) {
  std::vector<std::string> everyDisc;
  // Every-disc paths must be folders, while items may be files or folders.
  for (const auto& path : request.everyDisc) everyDisc.push_back(AbsoluteSource(path, true));
  std::vector<std::string> sources;
  for (const auto& path : request.paths) sources.push_back(AbsoluteSource(path, false));
  // Overlapping items are refused before any scan is done.
  CheckItemsApart(sources, request);

  PlanResult result;
  // A disc type's capacity comes from DiscCapacity, which is given stderr for its messages.
  result.capacity = request.discType != 0
                        ? DiscCapacity(request.discType, ProgramFolder(), console.Err())
                        : request.capacity;
  ScanItems(request, sources, everyDisc, result, console);

  auto create = LoadFactory<CreatePartivoFunc>("Partivo.dll", kCreatePartivoName);
  IPartivo* created = create();
  if (created == nullptr) throw JobError("Partivo.dll made no assignment object");
  // The object is wrapped before AddItems, which can throw, so Release still runs.
  PartivoHandle partivo(created);
  AddItems(*created, request, sources, everyDisc);
  partivo->SetSortMode(request.sortMode);
  partivo->SetSplitLevel(request.splitLevel);
  // Log sizes are noted only now, so RefusalText reads just what was logged from the assignment
  // on.
  const LogWatch log(PluginLogFolder());
  if (!Assign(*created, request, console)) {
    // The walk above found every cause it knows of; this is another one.
    throw JobError(RefusalText(log, result.capacity));
  }
  const int32_t count = partivo->GetDiscCount();
  for (int32_t i = 0; i < count; ++i) {
    // Discs returned as null are skipped, so result.discs can hold fewer than count.
    if (const IQLXAssignFile* disc = partivo->GetDisc(static_cast<uint32_t>(i))) {
      result.discs.push_back(CopyDisc(*disc));
    }
  }
  // This check runs on the copies, once the assignment has decided which files share a disc.
  CheckDiscsApart(result);
  return result;
}

}  // namespace qlx::host
